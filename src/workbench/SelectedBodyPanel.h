// The group "Selected body" of the workbench: what is known of the body selected in the view
// (Selection.h), refreshed with the worlds' counts; a hint while none is selected.
#pragma once

#include <QtWidgets/QGroupBox>

#include <array>

class QLabel;
struct TBodyInfo;

class TSelectedBodyPanel : public QGroupBox {
public:
  // The rows, in the order shown.
  enum class TRow {
    Object,
    Type,
    World,
    Mass,
    Shape,
    Position,
    Rotation,
    Velocity,
    Omega,
    State,
    Contacts,
    Count
  };
  static constexpr int kRowCount = static_cast<int>(TRow::Count);

  explicit TSelectedBodyPanel(QWidget* Parent);
  // Shows Info, or the hint when it is nil.
  void Show(const TBodyInfo* Info);
  // The value shown in a row ("" while nothing is selected).
  QString Value(TRow Row) const;

private:
  QLabel* Hint = nullptr;
  std::array<QLabel*, kRowCount> Values{};
};
