// A feedback sink that records every line (as UTF-8 text) with its level, and a fixture that
// makes GlobalNewton with this sink and lets the test add worlds.
#pragma once

#include "physics/Newton_Main.h"
#include "util/FeedBack_Unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct FeedbackLine {
  std::string Text;
  std::uint8_t Level;

  bool operator==(const FeedbackLine&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const FeedbackLine& line) {
    return out << "[" << int(line.Level) << "] " << line.Text;
  }
};

class FeedbackRecorder {
public:
  static void Sink(const char16_t* message, std::uint8_t level);
  static std::vector<FeedbackLine>& Lines();
  static void Clear() { Lines().clear(); }
  // The lines recorded since the last Clear, then clears.
  static std::vector<FeedbackLine> Take();
  static std::string Utf8(const char16_t* text);
};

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
