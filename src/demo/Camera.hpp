#pragma once
#include <map>
#include <string>

#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"
#include "Utils/Variable.hpp"

struct UserCommand;
struct ViewSetup;

// One pose of the camera.
struct CameraState {
    Vector3f origin;
    EulerAngles angles;
    float fov = 90.0f;

    // "pos: x y z; rot: pitch yaw roll; fov: fov", six significant digits each.
    std::string Text() const;
};
static_assert(sizeof(CameraState) == 28);

// Takes over the player's view: a free camera flown with the mouse and keys (drive mode), a camera
// that follows keyframed paths during demo playback (cinematic mode), one that keeps a fixed offset
// from the player without turning with it (follow mode), and an orthographic projection.
class Camera : public Feature {
public:
    static constexpr int DefaultMode = 0;
    static constexpr int DriveMode = 1;
    static constexpr int CinematicMode = 2;
    static constexpr int FollowMode = 3;
    // Keyframes are numbered in 60ths of a second: demo ticks.
    static constexpr float FramesPerSecond = 60.0f;

    bool cursorCaptured;
    bool followReanchor;
    bool clockResyncPending;
    int savedCursorX, savedCursorY;
    float pathClockOrigin;
    int mode;
    CameraState state;
    std::map<int, CameraState> keyframes;

    Camera();
    ~Camera() override;

    void OverrideView(ViewSetup* view);
    void OverrideMovement(UserCommand* command);
    bool IsDriving();
    // A demo started: path time 0 is its tick 0 again from the next frame.
    void SetThirdFlag() { clockResyncPending = true; }
    void ResetCvars();
    CameraState InterpolatePath(float seconds) const;

    // Cubic Hermite interpolation through (x1, y1) and (x2, y2), the tangents taken from the outer
    // points; angles are unwrapped first, so that a path turns the short way round.
    static float Hermite(const float xs[4], const float ys[4], float x, bool isAngle);

private:
    bool ApplyRefusals(int& requested);
    void SwitchMode(int requested);
    void Drive();
    void MoveWithKeys();
    void MakeOrthographic(ViewSetup* view);
};

extern Camera* camera;

extern ConsoleVariable mox_cam_control;
extern ConsoleVariable mox_cam_drive;
extern ConsoleVariable mox_cam_nearz;
extern ConsoleVariable mox_cam_ortho;
extern ConsoleVariable mox_cam_ortho_scale;
