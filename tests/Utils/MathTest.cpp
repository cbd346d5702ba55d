// Vectors, angles and the small matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/ConsoleCapture.hpp"
#include "Utils/Math.hpp"

namespace {

// Compares each component with an absolute tolerance, for results that went through roots or
// trigonometry and are rounded.
void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// All values here are small whole numbers or binary fractions, which a float holds exactly, so
// plain equality is sound.
TEST(Vector3f, ComponentwiseOperations) {
    const Vector3f a(1, -2, 3);
    const Vector3f b(0.5f, 4, -1);
    EXPECT_EQ(a + b, Vector3f(1.5f, 2, 2));
    EXPECT_EQ(a - b, Vector3f(0.5f, -6, 4));
    EXPECT_EQ(-a, Vector3f(-1, 2, -3));
    EXPECT_EQ(a * 2, Vector3f(2, -4, 6));
    EXPECT_EQ(a / 4, Vector3f(0.25f, -0.5f, 0.75f));
    EXPECT_EQ(a.Dot(b), 0.5f - 8 - 3);
    EXPECT_EQ(Vector3f(), Vector3f(0, 0, 0));
}

TEST(Vector3f, LengthsAndDivisionByZero) {
    const Vector3f v(3, 4, 12);
    EXPECT_EQ(v.Length(), 13);
    EXPECT_EQ(v.Length2D(), 5);
    ExpectNear(v.Normalized(), Vector3f(3.0f / 13, 4.0f / 13, 12.0f / 13));
    // Division by zero is passed on to IEEE arithmetic, where the sign of the numerator picks the
    // infinity. The z component is not compared: 0 / 0 is NaN, which equals nothing.
    const Vector3f infinite = Vector3f(1, -1, 0) / 0.0f;
    EXPECT_EQ(infinite.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(infinite.y, -std::numeric_limits<float>::infinity());
}

TEST(NormalizeVector, ScalesToUnitLengthAndReturnsTheLength) {
    Vector3f v(0, 3, -4);
    EXPECT_EQ(Math::NormalizeVector(v), 5);
    ExpectNear(v, Vector3f(0, 0.6f, -0.8f));
}

// Dividing by the length would turn every component into NaN here, so the function has to leave
// the vector alone and report 0.
TEST(NormalizeVector, ZeroVectorStaysZero) {
    Vector3f zero;
    EXPECT_EQ(Math::NormalizeVector(zero), 0);
    EXPECT_EQ(zero, Vector3f(0, 0, 0));
}

// Both ends of the range are kept, so a half turn has two forms: 540 - 360 gives 180 and -540 +
// 360 gives -180.
TEST(AngleNormalize, WrapsIntoTheHalfTurns) {
    const float angles[] = {190, -190, 540, -540, 0, 180, -180, 360, -360, 720.5f, 181, -179.5f};
    const float wrapped[] = {-170, 170, 180, -180, 0, 180, -180, 0, 0, 0.5f, -179, -179.5f};
    // The two arrays are read in step, so a new case needs an entry in both and a higher bound.
    for (int i = 0; i < 12; ++i) {
        EXPECT_FLOAT_EQ(Math::AngleNormalize(angles[i]), wrapped[i]) << angles[i];
    }
}

TEST(AngleForward, PointsAlongPitchAndYawIgnoringRoll) {
    // Forward is (cos p cos y, cos p sin y, -sin p), so a positive pitch looks down. For pitch 60
    // and yaw 45, cos 60 = 0.5 scales both horizontal parts, and z is -sin 60 = -sqrt(0.75).
    struct {
        EulerAngles angles;
        Vector3f forward;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}},
        {{0, 90, 0}, {0, 1, 0}},
        {{0, -90, 45}, {0, -1, 0}},
        {{90, 0, 0}, {0, 0, -1}},
        {{-90, 30, 0}, {0, 0, 1}},
        {{-45, 180, 77}, {-std::sqrt(0.5f), 0, std::sqrt(0.5f)}},
        {{60, 45, 0}, {0.5f * std::sqrt(0.5f), 0.5f * std::sqrt(0.5f), -std::sqrt(0.75f)}},
    };
    for (const auto& c : cases) {
        // Starts with values that no case expects, so a component left unwritten shows.
        Vector3f forward(9, 9, 9);
        Math::AngleForward(c.angles, forward);
        ExpectNear(forward, c.forward);
    }
}

TEST(Matrix, MultipliesThreeColumnsByAVector) {
    Matrix rotation(3, 3, 0.0);
    rotation(0, 1) = -1;
    rotation(1, 0) = 1;
    rotation(2, 2) = 2;
    // Row by row: -1 * 2 = -2, 1 * 1 = 1 and 2 * 3 = 6.
    EXPECT_EQ(rotation * Vector3f(1, 2, 3), Vector3f(-2, 1, 6));
    EXPECT_EQ(Matrix(3, 3, 0.5) * Vector3f(2, 4, 6), Vector3f(6, 6, 6));
}

TEST(Matrix, OtherColumnCountPrintsTheErrorAndGivesZero) {
    // Must exist before the multiplication, since it collects what that prints.
    support::ConsoleCapture capture;
    EXPECT_EQ(Matrix(3, 2, 1.0) * Vector3f(1, 2, 3), Vector3f());
    EXPECT_EQ(capture.Text(), "Error: rows != cols\n");
}

// The product has three components: a fourth row has nowhere to go and must not land in one of them.
TEST(Matrix, RowsBeyondTheThirdAreLeftOut) {
    // The first three rows are the identity. The fourth would add 100 * 1 + 100 * 3 = 400, which
    // would be plain to see in any component.
    Matrix tall(4, 3, 0.0);
    tall(0, 0) = 1;
    tall(1, 1) = 1;
    tall(2, 2) = 1;
    tall(3, 0) = 100;
    tall(3, 2) = 100;
    EXPECT_EQ(tall * Vector3f(1, 2, 3), Vector3f(1, 2, 3));
}

} // namespace
