// The main window: the OpenGL view panel, the side panel with the switches and rate labels,
// and the log pane. It starts the rendering context, the physics manager and the demo scene,
// and drives every frame.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TFrmMain;

// The drawing panel: a native GL surface whose mouse and size events go to the form.
class TOGLPanel : public QWindow {
public:
  explicit TOGLPanel(TFrmMain* Form);

protected:
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  TFrmMain* Form;
  bool Pressed = false;
};

// The side panel: keeps its rate labels at a fixed distance from its bottom edge.
class TSidePanel : public QWidget {
public:
  using QWidget::QWidget;
  // Keeps Label at Left and at the distance from the bottom edge that DesignTop has in a panel
  // DesignHeight high. Any number of labels can be anchored; a label deleted later is left out,
  // a nil one ignored.
  void AnchorBottomLeft(QLabel* Label, int Left, int DesignTop, int DesignHeight);

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  struct Anchor {
    QPointer<QLabel> Label;
    int Left;
    int BottomGap; // from the label's top to the panel's bottom edge
  };
  std::vector<Anchor> Anchors;
};

class TFrmMain : public QWidget {
public:
  // How an error in the start-up is shown to the user; a message box unless replaced.
  using TShowErrorProc = void (*)(QWidget* Parent, const QString& Text);
  static TShowErrorProc ShowStartupError;

  TFrmMain();
  ~TFrmMain() override;
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  void FormCreate();
  void FormDestroy();
  // One frame; nothing happens until the rendering context is ready. Like every handler that
  // reaches into the framework (the resize, the reset and vertical-sync switches, the
  // destruction), it lets no exception out: one that reaches it is reported as an error line of
  // the log, "TFrmMain.<Method> - <Action> failed. Error: <what() or "unknown exception">", and
  // the frame is left; the next frame runs as usual.
  void RenderTimerTimer();
  // The drawing steps of a frame, without the buffer swap (clear ... draw the worlds).
  void DrawFrame();
  void CheckKeys();

  void OGLPanelResize();
  void OGLPanelClick();
  void OGLPanelMouseMove(std::int32_t X, std::int32_t Y);
  void FormKeyDown(std::uint16_t Key);
  void FormKeyUp(std::uint16_t Key);
  void FormKeyPress(char16_t Key);

  void PauseButtonClick();
  void ResetButtonClick();
  void WireframeButtonClick();
  void VSyncButtonClick();

  // A child control holds the keyboard focus, so the form's own key handlers get no keys.
  bool HasActiveControl() const;
  void ClearActiveControl();

  // Appends one line to the log pane in its level's colour, dropping a warning or error that
  // repeats the last line exactly. The text is UTF-8.
  void AddLogLine(const QByteArray& Text, std::uint8_t Level);

  // The 16-bit key code the form stores a key under: a letter is its upper-case character
  // code; every other key maps into 0-65535.
  static std::uint16_t KeyCodeOf(const QKeyEvent& Event);

  // Components
  QWidget* Panel2 = nullptr;
  TOGLPanel* OGLPanel = nullptr;
  QWidget* OGLPanelContainer = nullptr;
  TSidePanel* Panel1 = nullptr;
  QPushButton* PauseButton = nullptr;
  QPushButton* ResetButton = nullptr;
  QPushButton* WireframeButton = nullptr;
  QPushButton* VSyncButton = nullptr;
  QLabel* World1UPS = nullptr;
  QLabel* World2UPS = nullptr;
  QLabel* World3UPS = nullptr;
  QLabel* FPSLabel = nullptr;
  QPlainTextEdit* FeedbackLog = nullptr;
  QTimer* RenderTimer = nullptr;
  QTimer* IdleTimer = nullptr;

  // State
  QWindow* PanelDC = nullptr;
  std::uint8_t MouseLook = 0;
  QPoint PanelOrigin;
  std::array<std::uint8_t, 65536> Keys{};
  std::uint8_t Wireframe = 0;

protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void keyReleaseEvent(QKeyEvent* Event) override;

private:
  void BuildComponents();
  void SetLabel(QLabel* Label, const QString& Text);
  // Puts the cursor on the centre of the panel as it is on the screen now.
  void CentreCursorOnPanel();

  bool InFrame = false;
  bool LogHasLine = false;
  QByteArray LastLogLine;
};

// The main window; set from the start of its construction until after FormDestroy.
extern TFrmMain* FrmMain;
