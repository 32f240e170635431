// A fixture that makes GlobalNewton with the recording feedback sink and lets the test add
// worlds.
#pragma once

#include "physics/Newton_Main.h"
#include "support/FeedbackRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>

// GlobalNewton made through CreateNewton with the recording sink (cube and box registered);
// the recording starts empty after set-up and FreeNewton runs at tear-down.
class ManagerFixture : public ::testing::Test {
protected:
  void SetUp() override {
    CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
    FeedbackRecorder::Clear();
  }
  // Frees the manager, then checks what the engine in use can check (see below).
  void TearDown() override;

  // Adds a world and forgets the "Added World" line.
  TNewtonWorld* World(const char16_t* name, std::uint8_t active = 1) {
    TNewtonWorld* world = GlobalNewton->AddWorld(name, active);
    FeedbackRecorder::Clear();
    return world;
  }
};

// Run after the manager of a ManagerFixture is freed; each test program defines it for the
// engine it links (the stand-in checks that no world, body or collision is left).
void CheckEngineAfterTest();
