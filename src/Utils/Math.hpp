/*
 * Gives three-float vectors and a matrix of doubles their arithmetic. The vector operators rest on
 * one another: negation and -= go through subtraction, and Normalized goes through division and so
 * through multiplication. Matrix keeps its elements in one flat vector, which both call operators
 * index by row and column.
 */
#pragma once
#include <vector>

struct Vector3f {
    float x = 0, y = 0, z = 0;

    Vector3f() = default;
    Vector3f(float x, float y, float z) : x(x), y(y), z(z) {}

    Vector3f operator+(const Vector3f& other) const { return {x + other.x, y + other.y, z + other.z}; }
    Vector3f operator-(const Vector3f& other) const { return {x - other.x, y - other.y, z - other.z}; }
    Vector3f operator-() const { return Vector3f() - *this; }
    Vector3f& operator-=(const Vector3f& other) { return *this = *this - other; }
    Vector3f operator*(float factor) const { return {x * factor, y * factor, z * factor}; }
    // Multiplies by the reciprocal: division by 0 gives infinities.
    Vector3f operator/(float divisor) const { return *this * (1.0f / divisor); }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    bool operator==(const Vector3f&) const = default;

    float Length() const;
    float Length2D() const;
    float Dot(const Vector3f& other) const { return x * other.x + y * other.y + z * other.z; }
    // A Length() of 0 turns zero components into NaN, as 0 is multiplied by infinity.
    Vector3f Normalized() const { return *this / Length(); }
};
static_assert(sizeof(Vector3f) == 12);

// Pitch, yaw and roll in degrees, laid out as a Vector3f.
using EulerAngles = Vector3f;

class Matrix {
public:
    Matrix(int rows, int columns, double initial);
    // Elements lie row after row: with 4 columns, (1, 2) is element 1 * 4 + 2 = 6. Neither index
    // is checked.
    double& operator()(int row, int column) { return elements[row * columns + column]; }
    double operator()(int row, int column) const { return elements[row * columns + column]; }
    Vector3f operator*(const Vector3f& vector) const;

    int rows;
    int columns;

private:
    std::vector<double> elements;
};

namespace Math {
float NormalizeVector(Vector3f& vector);
float AngleNormalize(float angle);
void AngleForward(const EulerAngles& angles, Vector3f& forward);
} // namespace Math
