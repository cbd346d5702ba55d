/*
 * Vector lengths, a matrix product and angle helpers; angles come in degrees and are turned into
 * radians just for the trigonometry.
 */
#include "Utils/Math.hpp"

#include <cmath>

#include "Utils/Console.hpp"

float Vector3f::Length() const {
    return std::sqrt(x * x + y * y + z * z);
}

float Vector3f::Length2D() const {
    return std::sqrt(x * x + y * y);
}

Matrix::Matrix(int rows, int columns, double initial)
    : rows(rows), columns(columns), elements(static_cast<std::size_t>(rows * columns), initial) {}

Vector3f Matrix::operator*(const Vector3f& vector) const {
    Vector3f result;
    // Three components need three columns; with any other number the result is returned without
    // being added to.
    if (columns != 3) {
        console->Print("Error: rows != cols\n");
        return result;
    }
    // The result has three components: rows past the third have nowhere to go.
    for (int i = 0; i < rows && i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            result[i] += static_cast<float>((*this)(i, j) * vector[j]);
        }
    }
    return result;
}

namespace Math {

float NormalizeVector(Vector3f& vector) {
    float length = vector.Length();
    // The small addend keeps the division finite for a zero vector, which stays zero; the length
    // returned is the one before scaling.
    float scale = 1.0f / (length + 1.1920929e-7f);
    vector = vector * scale;
    return length;
}

float AngleNormalize(float angle) {
    angle = std::fmod(angle, 360.0f);
    // 270 becomes -90 and -190 becomes 170, while 180 and -180 both stay.
    if (angle > 180.0f) {
        angle -= 360.0f;
    } else if (angle < -180.0f) {
        angle += 360.0f;
    }
    return angle;
}

void AngleForward(const EulerAngles& angles, Vector3f& forward) {
    constexpr float degrees = 0.017453292f;
    float cosPitch = std::cos(angles.x * degrees);
    // Positive pitch points down: pitch 90 gives a z of -1.
    forward = {cosPitch * std::cos(angles.y * degrees), cosPitch * std::sin(angles.y * degrees),
               -std::sin(angles.x * degrees)};
}

} // namespace Math
