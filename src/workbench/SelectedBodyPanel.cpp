/*
 * Shows a TBodyInfo as a form of captions and value labels. The constructor makes one label for
 * each TRow, and Show rewrites them all on each call, so nothing of an earlier body stays behind.
 * The panel keeps no copy of the info: Value reads back the label's text.
 */
#include "workbench/SelectedBodyPanel.h"

#include "workbench/Selection.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace {

// In the order of TRow, since the row number picks both caption and label; a new row needs its
// place in both and a case in Show. The text is read as UTF-8 because of the degree sign.
const char* const kRowCaptions[TSelectedBodyPanel::kRowCount] = {
    "Object",           "Type",  "World",   "Mass", "Shape", "Position", "Rotation (°)", "Velocity",
    "Angular velocity", "State", "Contacts"};

// Fixed decimals keep the width steady: (1.5, 0, -2.25) with 3 gives "1.500, 0.000, -2.250".
QString Vector(const TVector3& V, int Decimals) {
  return QStringLiteral("%1, %2, %3")
      .arg(V.x, 0, 'f', Decimals)
      .arg(V.y, 0, 'f', Decimals)
      .arg(V.z, 0, 'f', Decimals);
}

} // namespace

TSelectedBodyPanel::TSelectedBodyPanel(QWidget* Parent)
    : QGroupBox(QStringLiteral("Selected body"), Parent) {
  auto* outer = new QVBoxLayout(this);
  Hint =
      new QLabel(QStringLiteral("Click a body in the view (mouse look off) to see it here."), this);
  Hint->setWordWrap(true);
  outer->addWidget(Hint);
  auto* form = new QFormLayout();
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  for (int row = 0; row < kRowCount; ++row) {
    auto* value = new QLabel(this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setWordWrap(true);
    Values[static_cast<std::size_t>(row)] = value;
    form->addRow(QString::fromUtf8(kRowCaptions[row]), value);
  }
  outer->addLayout(form);
  // Last, because Show writes to the hint and to every label.
  Show(nullptr);
}

void TSelectedBodyPanel::Show(const TBodyInfo* Info) {
  Hint->setVisible(Info == nullptr);
  for (int row = 0; row < kRowCount; ++row) {
    // Stays empty without Info, which is how the rows are cleared.
    QString text;
    if (Info != nullptr) {
      switch (static_cast<TRow>(row)) {
      case TRow::Object:
        text = QString::fromStdString(Info->Object);
        break;
      case TRow::Type:
        text = QString::fromStdString(Info->Type);
        break;
      case TRow::World:
        text = QString::fromStdString(Info->World);
        break;
      case TRow::Mass:
        // A mass of zero marks a static body, here and in the State row.
        text = Info->Mass > 0.0 ? QString::number(Info->Mass, 'g', 6) : QStringLiteral("static");
        break;
      case TRow::Shape:
        text = QString::fromStdString(Info->Shape);
        break;
      case TRow::Position:
        text = Vector(Info->Position, 3);
        break;
      case TRow::Rotation:
        text = Vector(Info->EulerDegrees, 2);
        break;
      case TRow::Velocity:
        text = Vector(Info->Velocity, 3);
        break;
      case TRow::Omega:
        text = Vector(Info->Omega, 3);
        break;
      case TRow::State:
        // Mass is tested first, so a static body never reads as awake or asleep.
        text = Info->Mass <= 0.0 ? QStringLiteral("static")
               : Info->Awake     ? QStringLiteral("awake")
                                 : QStringLiteral("asleep");
        break;
      case TRow::Contacts:
        text = QString::number(Info->Contacts);
        break;
      default:
        break;
      }
    }
    Values[static_cast<std::size_t>(row)]->setText(text);
  }
}

QString TSelectedBodyPanel::Value(TRow Row) const {
  const int row = static_cast<int>(Row);
  // The range check also covers TRow::Count, which has no label and gives an empty string.
  return row >= 0 && row < kRowCount ? Values[static_cast<std::size_t>(row)]->text() : QString();
}
