// The main window: the OpenGL view panel, the side panel with the switches and rate labels,
// and the log pane. It starts the rendering context, the physics manager and the demo scene,
// and drives every frame.
#pragma once

#include "app/FrameObservers.h"

#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TFrmMain;
class TX11Watch;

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
  struct TAnchor {
    QPointer<QLabel> Label;
    int Left;
    int BottomGap; // from the label's top to the panel's bottom edge
  };
  std::vector<TAnchor> Anchors;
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
  // Mouse look input: the motion since the last known pointer position, in pixels times 0.05,
  // added up until the next frame hands it to the camera. Every move counts once, however the
  // moves and the frames interleave.
  void OGLPanelMouseMove(std::int32_t X, std::int32_t Y);
  // A pointer move over the panel as the toolkit reports it: the first move after one of the
  // frame's own warps is measured from the warp's target, so the warp itself counts for nothing.
  void OGLPanelPointerMoved(std::uint64_t Timestamp, QPoint At);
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

  // How a frame shows the back buffer; SwapBuffers unless replaced.
  using TSwapProc = void (*)(QWindow* DC);
  static TSwapProc SwapProc;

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

  // The share of real time that a frame hands to the physics manager (1: real time). The frame
  // multiplies its elapsed time by it; at 1 the product is the elapsed time itself.
  double SimulationSpeed = 1.0;
  // The tools that take part in the frame (FrameObservers.h): called at TFramePoint::BeforePhysics
  // and TFramePoint::Drawn; while none is subscribed the frame does what it does without them.
  TFrameObservers FrameObservers;
  // Draws the worlds in the frame's place when set (the workbench's compare views), with
  // DrawWorldsContext; nil: the frame draws every world with RenderWorlds. It must not throw.
  using TDrawWorldsProc = void (*)(void* Context);
  TDrawWorldsProc DrawWorlds = nullptr;
  void* DrawWorldsContext = nullptr;

  // State
  QWindow* PanelDC = nullptr;
  std::uint8_t MouseLook = 0;
  QPoint PanelOrigin;
  std::array<std::uint8_t, 65536> Keys{};
  std::uint8_t Wireframe = 0;
  // The last pointer position reported over the panel (panel coordinates), once there is one.
  QPoint PointerAt;
  bool PointerKnown = false;

protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void keyReleaseEvent(QKeyEvent* Event) override;
  // Key releases meant for any widget of the form also clear the form's key state.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void BuildComponents();
  // The frame's steps; Draw false leaves out everything that touches GL.
  void FrameSteps(bool Draw);
  // Shows "<Prefix><Rate>" on Label when Rate differs from the number it shows (Shown).
  static void ShowRate(QLabel* Label, const char* Prefix, std::int64_t Rate, std::int64_t& Shown);
  // Puts the cursor on the centre of the panel as it is on the screen now.
  void CentreCursorOnPanel();
  // Another X client destroyed Window; when it was the form's own, the form closes.
  void WindowDestroyed(std::uintptr_t Window);

  bool InFrame = false;
  bool WindowGone = false;
  // The pixels of pointer motion not yet handed to the camera.
  QPoint PendingMotion;
  // The numbers the rate labels show: FPS, then the three worlds' UPS.
  std::array<std::int64_t, 4> ShownRates{};
  std::unique_ptr<TX11Watch> X11;
  bool LogHasLine = false;
  QByteArray LastLogLine;
};

// The main window; set from the start of its construction until after FormDestroy.
extern TFrmMain* FrmMain;
