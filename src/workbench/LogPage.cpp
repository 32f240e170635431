/*
 * Keeps the log's lines in a deque and shows those that pass the filters in a read-only text view.
 * Add stores a line and appends it to the view when Shows lets it through; a changed filter or
 * Clear runs Refill, which empties the view and puts the stored lines through Shows again. Shows
 * reads the check boxes, the class list and the search field directly, so the widgets are the only
 * filter state. Shown counts the lines in the view, and Append relies on it to place line breaks.
 * SaveTo works from the stored lines, not from the view's text.
 */
#include "workbench/LogPage.h"

#include "app/FeedbackToLog.h"
#include "util/FeedBack_Unit.h"

#include <QtCore/QDir>
#include <QtCore/QSaveFile>
#include <QtGui/QTextCursor>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace {

// Indexed by feedback level, so the order must follow the level values: Shows takes a line's level
// as the index of its box.
const char* const kLevelCaptions[TLogPage::kLevelCount] = {"Debug", "Info", "Success", "Warnings",
                                                           "Errors"};
const QString kAllClasses = QStringLiteral("All classes");

} // namespace

TLogPage::TLogPage(QWidget* Parent) : QWidget(Parent) {
  auto* layout = new QVBoxLayout(this);
  auto* levels = new QHBoxLayout();
  for (int i = 0; i < kLevelCount; ++i) {
    auto* box = new QCheckBox(QString::fromLatin1(kLevelCaptions[i]), this);
    // Checked before the signal is connected: Refill needs the class list, the search field and
    // the view, which do not exist yet.
    box->setChecked(true);
    LevelBoxes[static_cast<std::size_t>(i)] = box;
    levels->addWidget(box);
    connect(box, &QCheckBox::toggled, this, [this] { Refill(); });
  }
  levels->addStretch(1);
  auto* filters = new QHBoxLayout();
  ClassBox = new QComboBox(this);
  ClassBox->addItem(kAllClasses);
  ClassBox->setToolTip(QStringLiteral("Show the lines of one class only"));
  SearchBox = new QLineEdit(this);
  SearchBox->setPlaceholderText(QStringLiteral("Search the log"));
  SearchBox->setClearButtonEnabled(true);
  filters->addWidget(ClassBox);
  filters->addWidget(SearchBox, 1);
  auto* actions = new QHBoxLayout();
  FollowBox = new QCheckBox(QStringLiteral("Follow"), this);
  FollowBox->setToolTip(QStringLiteral("Keep the newest line in view"));
  FollowBox->setChecked(true);
  ClearButton = new QPushButton(QStringLiteral("Clear"), this);
  SaveButton = new QPushButton(QStringLiteral("Save…"), this);
  SaveButton->setToolTip(QStringLiteral("Write the lines shown to a text file"));
  CountLabel = new QLabel(this);
  actions->addWidget(FollowBox);
  actions->addWidget(CountLabel, 1);
  actions->addWidget(ClearButton);
  actions->addWidget(SaveButton);
  View = new QPlainTextEdit(this);
  View->setReadOnly(true);
  // Otherwise each line appended would also be kept in the document's undo history.
  View->setUndoRedoEnabled(false);
  View->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont font(QStringLiteral("Monospace"));
  font.setStyleHint(QFont::TypeWriter);
  View->setFont(font);
  QPalette palette = View->palette();
  palette.setColor(QPalette::Base, QColor(59, 59, 59));
  palette.setColor(QPalette::Text, LogLevelColour(flInfo));
  View->setPalette(palette);
  View->setMinimumHeight(120);
  layout->addLayout(levels);
  layout->addLayout(filters);
  layout->addLayout(actions);
  layout->addWidget(View, 1);

  // Connected only after the first item was added: that changes the current index and would have
  // run Refill before there was a view.
  connect(ClassBox, &QComboBox::currentIndexChanged, this, [this] { Refill(); });
  connect(SearchBox, &QLineEdit::textChanged, this, [this] { Refill(); });
  connect(FollowBox, &QCheckBox::toggled, this, [this](bool on) {
    if (on) {
      // Goes to the end at once instead of waiting for the next line to arrive.
      View->verticalScrollBar()->setValue(View->verticalScrollBar()->maximum());
    }
  });
  connect(ClearButton, &QPushButton::clicked, this, [this] { Clear(); });
  connect(SaveButton, &QPushButton::clicked, this, [this] { ShowSaveDialog(); });
  // Scrolling up stops following; back at the end, it follows again.
  connect(View->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // The slider is down only while its handle is dragged, so the moves made by Append, which
    // arrive here too, leave the box as it is.
    if (View->verticalScrollBar()->isSliderDown()) {
      FollowBox->setChecked(value == View->verticalScrollBar()->maximum());
    }
  });
  ShowCount();
}

TLogPage::~TLogPage() = default;

// Cuts at whichever comes first, the dot or the dash, and refuses a result with a space in it.
// "TWorkbench - ready" gives "TWorkbench"; "Loading file a.txt" is cut at the dot to "Loading file
// a" and so gives nothing, as does a line that starts with a dot.
QString TLogPage::ClassOf(const QString& Line) {
  const qsizetype dash = Line.indexOf(QStringLiteral(" - "));
  const qsizetype dot = Line.indexOf(QLatin1Char('.'));
  qsizetype end = dash;
  if (dot >= 0 && (end < 0 || dot < end)) {
    end = dot;
  }
  if (end <= 0) {
    return {};
  }
  const QString word = Line.left(end);
  return word.contains(QLatin1Char(' ')) ? QString() : word;
}

void TLogPage::Add(const QByteArray& Text, std::uint8_t Level) {
  TLine line{QString::fromUtf8(Text), {}, Level};
  line.Class = ClassOf(line.Text);
  if (!line.Class.isEmpty() && ClassBox->findText(line.Class) < 0) {
    // Kept in order of name, after "All classes".
    int at = 1;
    while (at < ClassBox->count() && ClassBox->itemText(at) < line.Class) {
      ++at;
    }
    // An insertion before the chosen class moves the current index, which can run Refill. The new
    // line is not in Lines yet, so it cannot be shown twice.
    ClassBox->insertItem(at, line.Class);
  }
  Lines.push_back(line);
  if (Lines.size() > kMaxLines) {
    // The oldest line goes; shown or not, the view follows at its next refill.
    const bool wasShown = Shows(Lines.front());
    Lines.pop_front();
    if (wasShown && Shown > 0) {
      --Shown;
      QTextCursor cursor(View->document());
      cursor.movePosition(QTextCursor::Start);
      cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
    }
  }
  if (Shows(line)) {
    Append(line);
  }
  ShowCount();
}

// The class list keeps its entries and its choice; only the lines go.
void TLogPage::Clear() {
  Lines.clear();
  Refill();
}

bool TLogPage::Shows(const TLine& Line) const {
  // A level above the last one counts as an error, so a level of 7 is ruled by box 4 and the index
  // stays in range.
  const int level = std::min<int>(Line.Level, kLevelCount - 1);
  if (!LevelBoxes[static_cast<std::size_t>(level)]->isChecked()) {
    return false;
  }
  if (ClassBox->currentIndex() > 0 && Line.Class != ClassBox->currentText()) {
    return false;
  }
  const QString search = SearchBox->text();
  return search.isEmpty() || Line.Text.contains(search, Qt::CaseInsensitive);
}

void TLogPage::Append(const TLine& Line) {
  QScrollBar* bar = View->verticalScrollBar();
  // Read before the text changes, so that the view can be put back where the reader left it when
  // it is not following.
  const int kept = bar->value();
  QTextCharFormat format;
  format.setForeground(LogLevelColour(Line.Level));
  QTextCursor cursor(View->document());
  cursor.movePosition(QTextCursor::End);
  // The break goes before each line but the first, so the view never ends in an empty line.
  if (Shown > 0) {
    cursor.insertBlock();
  }
  cursor.insertText(Line.Text, format);
  ++Shown;
  bar->setValue(FollowBox->isChecked() ? bar->maximum() : kept);
}

void TLogPage::Refill() {
  View->clear();
  // Must be zero before the first Append, or the emptied view would start with a blank line.
  Shown = 0;
  for (const TLine& line : Lines) {
    if (Shows(line)) {
      Append(line);
    }
  }
  ShowCount();
}

void TLogPage::ShowCount() {
  CountLabel->setText(QStringLiteral("%1 of %2 lines").arg(Shown).arg(Lines.size()));
}

QStringList TLogPage::ShownLines() const {
  QStringList shown;
  for (const TLine& line : Lines) {
    if (Shows(line)) {
      shown.append(line.Text);
    }
  }
  return shown;
}

// QSaveFile writes to a temporary file and replaces Path only in commit, so a failed save leaves
// an earlier file as it was. Error is set only on failure.
bool TLogPage::SaveTo(const QString& Path, QString& Error) const {
  QSaveFile file(Path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
    Error = QStringLiteral("cannot write \"%1\": %2").arg(Path, file.errorString());
    return false;
  }
  for (const QString& line : ShownLines()) {
    // The results of the writes need no check here: commit fails if one of them did.
    file.write(line.toUtf8());
    file.write("\n");
  }
  if (!file.commit()) {
    Error = QStringLiteral("cannot write \"%1\": %2").arg(Path, file.errorString());
    return false;
  }
  return true;
}

// The dialog is opened without waiting and deletes itself when closed. The lines saved are those
// the filters show when the file is chosen, not when the dialog came up.
void TLogPage::ShowSaveDialog() {
  auto* dialog = new QFileDialog(this, QStringLiteral("Save the log as"), QDir::homePath());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setNameFilters({QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")});
  dialog->setDefaultSuffix(QStringLiteral("txt"));
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
    QString error;
    if (!SaveTo(path, error)) {
      // The message stays until the next ShowCount, that is until a line arrives or a filter
      // changes.
      CountLabel->setText(error);
    }
  });
  dialog->open();
}
