#pragma once

#include "tas/AutoAimTool.hpp"
#include "tas/AutoStrafeTool.hpp"
#include "tas/TasTool.hpp"

#include <gtest/gtest.h>

#include <vector>

// The tools are global and activating one moves it in the list: every test starts from reset
// tools in their first order and leaves them so.
class TasToolFixture : public testing::Test {
protected:
    void SetUp() override {
        savedOrder = TasTool::GetList();
        ResetAll();
    }

    void TearDown() override {
        TasTool::GetList() = savedOrder;
        ResetAll();
    }

    static void ResetAll() {
        for (TasTool* tool : TasTool::GetList()) {
            tool->Reset();
        }
    }

    // Every tool in list order, as the player applies them, with the engine's reads supplied.
    static void ApplyAll(TasFramebulk& fb, const TasPlayerInfo& info, const Vector3f& viewOffset,
                         const AutoStrafeMovementVars& vars) {
        for (TasTool* tool : TasTool::GetList()) {
            if (tool == &autoAimTool) {
                autoAimTool.Apply(fb, info, viewOffset);
            } else if (tool == &autoStrafeTool) {
                autoStrafeTool.Apply(fb, info, vars);
            } else {
                tool->Apply(fb, info);
            }
        }
    }

    static std::shared_ptr<TasToolParams> Activate(TasTool& tool, const std::vector<std::string>& words) {
        auto params = tool.ParseParams(words);
        tool.SetParams(params);
        return params;
    }

    std::vector<TasTool*> savedOrder;
};
