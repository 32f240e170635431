// The workbench's page "Log": every feedback line of the run since the workbench was first
// opened (the main window's pane keeps showing them as always), with filters by level and by
// class, a text search, following the newest line or staying put, clearing, and saving to a file.
// It keeps the newest kMaxLines lines.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <array>
#include <cstdint>
#include <deque>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TLogPage : public QWidget {
public:
  static constexpr std::size_t kMaxLines = 50000;
  // The levels that can be shown or hidden: debug, info, success, warning, error.
  static constexpr int kLevelCount = 5;

  explicit TLogPage(QWidget* Parent);
  ~TLogPage() override;
  TLogPage(const TLogPage&) = delete;
  TLogPage& operator=(const TLogPage&) = delete;

  // A line of the log, with its feedback level.
  void Add(const QByteArray& Text, std::uint8_t Level);
  void Clear();
  // Writes the lines the filters show, one a line, to Path; false with Error when it cannot.
  bool SaveTo(const QString& Path, QString& Error) const;

  // The class of a line: the word before its first '.' or " - " ("TNewtonWorld" of
  // "TNewtonWorld.Update - ..."); empty when the line has none.
  static QString ClassOf(const QString& Line);
  // The lines the filters show now, oldest first.
  QStringList ShownLines() const;
  std::size_t LineCount() const { return Lines.size(); }

  std::array<QCheckBox*, kLevelCount> LevelBoxes{};
  QComboBox* ClassBox = nullptr; // "All classes" first
  QLineEdit* SearchBox = nullptr;
  QCheckBox* FollowBox = nullptr;
  QPushButton* ClearButton = nullptr;
  QPushButton* SaveButton = nullptr;
  QLabel* CountLabel = nullptr;
  QPlainTextEdit* View = nullptr;

private:
  struct TLine {
    QString Text;
    QString Class;
    std::uint8_t Level = 0;
  };
  bool Shows(const TLine& Line) const;
  void Append(const TLine& Line);
  // Shows the lines again after a filter changed.
  void Refill();
  void ShowCount();
  void ShowSaveDialog();

  std::deque<TLine> Lines;
  std::size_t Shown = 0;
};
