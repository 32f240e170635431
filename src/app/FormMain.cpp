#include "app/FormMain.h"

#include "GlobalUnits/OpenGL15.h"
#include "app/FeedbackToLog.h"
#include "app/TestObjects.h"
#include "app/WorldRenderer.h"
#include "app/X11Watch.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Text.h"
#include "render/CameraUnit.h"
#include "render/OpenGLWrapper.h"
#include "util/TimerUnit.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtGui/QTextCursor>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

TFrmMain* FrmMain = nullptr;

namespace {

// Design sizes and colours.
constexpr int kClientWidth = 800;
constexpr int kClientHeight = 601;
constexpr int kSidePanelWidth = 192;
constexpr int kDesignPanelHeight = 456;
constexpr int kLogHeight = 145;
const QColor kPanelColour(59, 59, 59);
const QColor kLabelTextColour(210, 210, 210);
constexpr double kMouseFactor = 0.05;

QFont CourierNew() {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(11);
  return font;
}

void ShowErrorBox(QWidget* Parent, const QString& Text) {
  QMessageBox::critical(Parent, QStringLiteral(" Test App"), Text);
}

// Reports the exception being handled as one error line of the log:
// "TFrmMain.<Method> - <Action> failed. Error: <text>". Call it only inside a handler; it
// throws nothing, whatever happens while it reports.
void ReportFailure(std::u16string_view Method, std::u16string_view Action) noexcept {
  try {
    std::u16string text(Action);
    text += u" failed. Error: ";
    text += CurrentErrorText();
    SendFeedback(&FeedbackToLog, u"TFrmMain", Method, text, flError);
  } catch (...) {
    // Nothing more can be reported.
  }
}

// Runs a handler's work; an exception from it is reported (see ReportFailure) and goes no
// further, so none reaches the event loop.
template <typename TAction>
void RunGuarded(std::u16string_view Method, std::u16string_view Action, TAction&& Work) noexcept {
  try {
    Work();
  } catch (...) {
    ReportFailure(Method, Action);
  }
}

QPushButton* MakeButton(QWidget* Parent, const QString& Caption, int Left, int Top) {
  auto* button = new QPushButton(Caption, Parent);
  button->setFocusPolicy(Qt::NoFocus);
  button->setGeometry(Left, Top, 177, 22);
  return button;
}

QLabel* MakeRateLabel(TSidePanel* Parent, const QString& Caption, int Top) {
  auto* label = new QLabel(Caption, Parent);
  label->setFont(CourierNew());
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, kPanelColour);
  palette.setColor(QPalette::WindowText, kLabelTextColour);
  label->setPalette(palette);
  // As wide as the panel allows, on the panel's own colour: it looks sized to its caption, and
  // a new caption needs no new layout.
  label->resize(kSidePanelWidth - 2 * 8, label->sizeHint().height());
  Parent->AnchorBottomLeft(label, 8, Top, kDesignPanelHeight);
  return label;
}

} // namespace

TFrmMain::TShowErrorProc TFrmMain::ShowStartupError = &ShowErrorBox;
TFrmMain::TSwapProc TFrmMain::SwapProc = &SwapBuffers;

// --- drawing panel ---------------------------------------------------------------------------

TOGLPanel::TOGLPanel(TFrmMain* Form) : Form(Form) {
  setSurfaceType(QSurface::OpenGLSurface);
  setFormat(OpenGLSurfaceFormat());
  // A click on the view must not take the keyboard from the form.
  setFlag(Qt::WindowDoesNotAcceptFocus);
}

void TOGLPanel::mouseMoveEvent(QMouseEvent* Event) {
  Form->OGLPanelPointerMoved(Event->timestamp(), Event->position().toPoint());
}

void TOGLPanel::mousePressEvent(QMouseEvent* Event) {
  Pressed = Event->button() == Qt::LeftButton;
}

void TOGLPanel::mouseReleaseEvent(QMouseEvent* Event) {
  if (Pressed && Event->button() == Qt::LeftButton &&
      QRect(QPoint(0, 0), size()).contains(Event->position().toPoint())) {
    Form->OGLPanelClick();
  }
  Pressed = false;
}

void TOGLPanel::resizeEvent(QResizeEvent*) {
  Form->OGLPanelResize();
}

// --- side panel ------------------------------------------------------------------------------

void TSidePanel::AnchorBottomLeft(QLabel* Label, int Left, int DesignTop, int DesignHeight) {
  if (Label == nullptr) {
    return;
  }
  Anchors.push_back(TAnchor{Label, Left, DesignHeight - DesignTop});
  Label->move(Left, height() - (DesignHeight - DesignTop));
}

void TSidePanel::resizeEvent(QResizeEvent*) {
  for (const TAnchor& anchor : Anchors) {
    if (anchor.Label != nullptr) {
      anchor.Label->move(anchor.Left, height() - anchor.BottomGap);
    }
  }
}

// --- form ------------------------------------------------------------------------------------

TFrmMain::TFrmMain() {
  FrmMain = this;
  BuildComponents();
  X11 = std::make_unique<TX11Watch>(OGLPanel,
                                    [this](std::uintptr_t Window) { WindowDestroyed(Window); });
  QCoreApplication::instance()->installEventFilter(this);
  try {
    FormCreate();
  } catch (...) {
    ShowStartupError(this, QString::fromStdU16String(CurrentErrorText()));
  }
}

TFrmMain::~TFrmMain() {
  RenderTimer->stop();
  IdleTimer->stop();
  if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeEventFilter(this);
  }
  X11.reset();
  RunGuarded(u"FormDestroy", u"Shutdown", [this] { FormDestroy(); });
  // The log pane stays valid for the messages above; the widgets go with the form.
  FrmMain = nullptr;
}

void TFrmMain::BuildComponents() {
  setWindowTitle(QStringLiteral(" Test App"));
  QFont formFont = font();
  formFont.setPixelSize(11);
  setFont(formFont);
  setFocusPolicy(Qt::StrongFocus);
  resize(kClientWidth, kClientHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    move(desktop.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }

  auto* formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(0);

  Panel2 = new QWidget(this);
  auto* panelLayout = new QHBoxLayout(Panel2);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(0);

  OGLPanel = new TOGLPanel(this);
  OGLPanelContainer = QWidget::createWindowContainer(OGLPanel, Panel2);
  OGLPanelContainer->setMinimumSize(1, 1);
  QPalette black = OGLPanelContainer->palette();
  black.setColor(QPalette::Window, Qt::black);
  OGLPanelContainer->setPalette(black);
  OGLPanelContainer->setAutoFillBackground(true);
  panelLayout->addWidget(OGLPanelContainer, 1);

  Panel1 = new TSidePanel(Panel2);
  Panel1->setFixedWidth(kSidePanelWidth);
  Panel1->resize(kSidePanelWidth, kDesignPanelHeight);
  Panel1->setAutoFillBackground(true);
  QPalette grey = Panel1->palette();
  grey.setColor(QPalette::Window, kPanelColour);
  Panel1->setPalette(grey);
  panelLayout->addWidget(Panel1);

  PauseButton = MakeButton(Panel1, QStringLiteral("Unpause Physics"), 8, 8);
  ResetButton = MakeButton(Panel1, QStringLiteral("Reset"), 8, 29);
  WireframeButton = MakeButton(Panel1, QStringLiteral("Turn Wireframe On"), 7, 77);
  VSyncButton = MakeButton(Panel1, QStringLiteral("Turn VSync On"), 7, 98);
  World1UPS = MakeRateLabel(Panel1, QStringLiteral("UPS: 0"), 370);
  World2UPS = MakeRateLabel(Panel1, QStringLiteral("UPS: 0"), 386);
  World3UPS = MakeRateLabel(Panel1, QStringLiteral("UPS: 0"), 402);
  FPSLabel = MakeRateLabel(Panel1, QStringLiteral("FPS: 0"), 440);
  connect(PauseButton, &QPushButton::clicked, this, [this] { PauseButtonClick(); });
  connect(ResetButton, &QPushButton::clicked, this, [this] { ResetButtonClick(); });
  connect(WireframeButton, &QPushButton::clicked, this, [this] { WireframeButtonClick(); });
  connect(VSyncButton, &QPushButton::clicked, this, [this] { VSyncButtonClick(); });

  FeedbackLog = new QPlainTextEdit(this);
  FeedbackLog->setReadOnly(true);
  FeedbackLog->setUndoRedoEnabled(false);
  FeedbackLog->setFrameShape(QFrame::NoFrame);
  FeedbackLog->setFixedHeight(kLogHeight);
  FeedbackLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FeedbackLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FeedbackLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FeedbackLog->setFont(CourierNew());
  QPalette log = FeedbackLog->palette();
  log.setColor(QPalette::Base, kPanelColour);
  log.setColor(QPalette::Text, LogLevelColour(flInfo));
  // The selection stays shown when the pane loses the focus.
  for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
    log.setColor(QPalette::Inactive, role, log.color(QPalette::Active, role));
  }
  FeedbackLog->setPalette(log);

  formLayout->addWidget(Panel2, 1);
  formLayout->addWidget(FeedbackLog);

  // The frame runs from a 1 ms timer and whenever the event loop is otherwise idle.
  RenderTimer = new QTimer(this);
  RenderTimer->setTimerType(Qt::PreciseTimer);
  RenderTimer->setInterval(1);
  connect(RenderTimer, &QTimer::timeout, this, [this] { RenderTimerTimer(); });
  IdleTimer = new QTimer(this);
  IdleTimer->setInterval(0);
  connect(IdleTimer, &QTimer::timeout, this, [this] { RenderTimerTimer(); });
}

void TFrmMain::FormCreate() {
  IdleTimer->start();
  RenderTimer->start();
  FeedbackLog->moveCursor(QTextCursor::Start);

  GlobalOpenGL = std::make_unique<TOpenGLWrapper>(&FeedbackToLog);
  PanelDC = OGLPanel;
  GlobalOpenGL->CreateOpenGL(PanelDC, OGLPanel->width(), OGLPanel->height());
  OGLPanelResize();

  CreateNewton(&FeedbackToLog, nullptr, nullptr);
  GlobalNewton->AddWorld(u"BremWorld", 1);
  GlobalNewton->AddWorld(u"BremWorld2", 0);
  GlobalNewton->AddWorld(u"BremWorld3", 0);
  if (TNewtonWorld* world = GlobalNewton->FindWorld(u"BremWorld")) {
    world->StepTime = 1.0 / 60.0;
  }
  if (TNewtonWorld* world = GlobalNewton->FindWorld(u"BremWorld3")) {
    world->StepTime = 1.0 / 240.0;
  }
  BuildDemoScene();

  GlobalTimer.Tick();
  GlobalTimer.Reset();
  GlobalCamera.Position = Vector3(0.0, 50.0, 600.0);
  ClearActiveControl();
  Wireframe = 0;
  WireframeButtonClick();
}

void TFrmMain::FormDestroy() {
  FreeNewton();
}

bool TFrmMain::HasActiveControl() const {
  const QWidget* focus = focusWidget();
  return focus != nullptr && focus != this;
}

void TFrmMain::ClearActiveControl() {
  if (QWidget* focus = focusWidget(); focus != nullptr && focus != this) {
    focus->clearFocus();
  }
  setFocus(Qt::OtherFocusReason);
}

void TFrmMain::ShowRate(QLabel* Label, const char* Prefix, std::int64_t Rate, std::int64_t& Shown) {
  if (Rate == Shown) {
    return; // the text is formatted only when its number changes
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%s%lld", Prefix, static_cast<long long>(Rate));
  Label->setText(QString::fromLatin1(text));
  Shown = Rate;
}

void TFrmMain::RenderTimerTimer() {
  if (InFrame) {
    return;
  }
  // Set for the frame, however it ends.
  struct TFrameFlag {
    bool& Flag;
    explicit TFrameFlag(bool& Target) : Flag(Target) { Flag = true; }
    ~TFrameFlag() { Flag = false; }
    TFrameFlag(const TFrameFlag&) = delete;
    TFrameFlag& operator=(const TFrameFlag&) = delete;
  } frame(InFrame);
  // A frame that fails is reported and left; the next one starts afresh.
  RunGuarded(u"RenderTimerTimer", u"Frame", [this] {
    if (HasActiveControl()) {
      ClearActiveControl();
    }
    if (GlobalOpenGL != nullptr && GlobalOpenGL->Ready != 0) {
      // A panel that cannot be seen (minimised, covered, or its window gone) is not drawn;
      // everything else of the frame goes on.
      const bool draw = !WindowGone && OGLPanel->isExposed();
      FrameSteps(draw);
      if (draw) {
        SwapProc(PanelDC);
      }
    }
  });
}

void TFrmMain::DrawFrame() {
  FrameSteps(true);
}

void TFrmMain::FrameSteps(bool Draw) {
  if (Draw) {
    OpenGL15::CallGL(OpenGL15::glClear, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  GlobalTimer.Tick();
  ShowRate(FPSLabel, "FPS: ", GlobalTimer.GetRate(), ShownRates[0]);
  if (GlobalNewton != nullptr) {
    QLabel* const labels[] = {World1UPS, World2UPS, World3UPS};
    for (std::uint32_t i = 0; i < 3; ++i) {
      if (const TNewtonWorld* world = GlobalNewton->GetWorld(i)) {
        ShowRate(labels[i], "UPS: ", world->UpdateTimer.GetRate(), ShownRates[i + 1]);
      }
    }
  }
  if (MouseLook == 1) {
    CentreCursorOnPanel();
    CheckKeys();
  }
  GlobalCamera.Update(false, static_cast<float>(GlobalTimer.DeltaTime));
  PendingMotion = QPoint(); // handed to the camera
  if (GlobalNewton != nullptr) {
    FrameObservers.Notify(TFramePoint::BeforePhysics);
    GlobalNewton->Update(GlobalTimer.DeltaTime * SimulationSpeed);
    if (Draw) {
      if (DrawWorlds != nullptr) {
        DrawWorlds(DrawWorldsContext);
      } else {
        RenderWorlds();
      }
    }
  }
  if (Draw) {
    FrameObservers.Notify(TFramePoint::Drawn);
  }
}

void TFrmMain::CentreCursorOnPanel() {
  // The panel's centre as it is on the screen now: the window may have moved since mouse
  // look was switched on.
  const QPoint centre(OGLPanel->width() / 2, OGLPanel->height() / 2);
  if (X11 != nullptr && X11->WarpPointer(centre)) {
    return; // the move that follows the warp is measured from the centre
  }
  // Without X the warp's own move cannot be told apart: measure from the centre from now on.
  QCursor::setPos(OGLPanelContainer->mapToGlobal(centre));
  PointerAt = centre;
  PointerKnown = true;
}

void TFrmMain::WindowDestroyed(std::uintptr_t Window) {
  const QWindow* own = windowHandle();
  if (WindowGone || own == nullptr || own->handle() == nullptr ||
      static_cast<std::uintptr_t>(own->winId()) != Window) {
    return; // not the form's window, or the toolkit's own doing
  }
  WindowGone = true;
  close(); // as when the user closes it
}

void TFrmMain::CheckKeys() {
  if (Keys['W'] != 0) {
    GlobalCamera.MoveForward = 1;
    GlobalCamera.ClimbForward = 1;
  } else if (Keys['S'] != 0) {
    GlobalCamera.MoveBackward = 1;
    GlobalCamera.ClimbBackward = 1;
  }
  if (Keys['A'] != 0) {
    GlobalCamera.StrafeLeft = 1;
  } else if (Keys['D'] != 0) {
    GlobalCamera.StrafeRight = 1;
  }
}

void TFrmMain::OGLPanelResize() {
  if (GlobalOpenGL != nullptr && GlobalOpenGL->Ready != 0) {
    RunGuarded(u"OGLPanelResize", u"Resize",
               [this] { GlobalOpenGL->Resize(OGLPanel->width(), OGLPanel->height()); });
  }
}

void TFrmMain::OGLPanelClick() {
  ClearActiveControl();
}

void TFrmMain::OGLPanelPointerMoved(std::uint64_t Timestamp, QPoint At) {
  QPoint warpTarget;
  if (X11 != nullptr && X11->TakeWarpMark(Timestamp, At, warpTarget)) {
    PointerAt = warpTarget;
    PointerKnown = true;
  }
  OGLPanelMouseMove(At.x(), At.y());
}

void TFrmMain::OGLPanelMouseMove(std::int32_t X, std::int32_t Y) {
  const QPoint at(X, Y);
  if (MouseLook == 1) {
    // The first move ever seen is measured from the panel's centre.
    const QPoint from =
        PointerKnown ? PointerAt : QPoint(OGLPanel->width() / 2, OGLPanel->height() / 2);
    PendingMotion += at - from;
    GlobalCamera.MouseDeltaX = static_cast<float>(PendingMotion.x() * kMouseFactor);
    GlobalCamera.MouseDeltaY = static_cast<float>(PendingMotion.y() * kMouseFactor);
  }
  PointerAt = at;
  PointerKnown = true;
}

void TFrmMain::FormKeyDown(std::uint16_t Key) {
  Keys[Key] = 1;
}

void TFrmMain::FormKeyUp(std::uint16_t Key) {
  Keys[Key] = 0;
}

void TFrmMain::FormKeyPress(char16_t Key) {
  if (HasActiveControl() || Key != u'z') {
    return;
  }
  const QPoint origin = OGLPanelContainer->mapToGlobal(QPoint(0, 0));
  MouseLook = 1 - MouseLook;
  if (MouseLook == 0) {
    return;
  }
  PanelOrigin = origin;
  CentreCursorOnPanel();
  PendingMotion = QPoint();
  GlobalCamera.MouseDeltaX = 0.0f;
  GlobalCamera.MouseDeltaY = 0.0f;
}

std::uint16_t TFrmMain::KeyCodeOf(const QKeyEvent& Event) {
  const int key = Event.key();
  if (key >= 0 && key <= 0xFFFF) {
    return static_cast<std::uint16_t>(key); // letters are their upper-case character code
  }
  // Function and modifier keys: their X key symbol where it fits, which stays clear of the
  // character codes (0xFFxx); otherwise the low 16 bits of Qt's code.
  const quint32 symbol = Event.nativeVirtualKey();
  if (symbol != 0 && symbol <= 0xFFFF) {
    return static_cast<std::uint16_t>(symbol);
  }
  return static_cast<std::uint16_t>(key & 0xFFFF);
}

void TFrmMain::keyPressEvent(QKeyEvent* Event) {
  // Keys typed into a focused child reach the form only while it has no active control.
  if (HasActiveControl()) {
    QWidget::keyPressEvent(Event);
    return;
  }
  FormKeyDown(KeyCodeOf(*Event));
  const QString text = Event->text();
  if (!text.isEmpty()) {
    FormKeyPress(text.at(0).unicode());
  }
}

void TFrmMain::keyReleaseEvent(QKeyEvent* Event) {
  if (HasActiveControl() || Event->isAutoRepeat()) {
    QWidget::keyReleaseEvent(Event);
    return;
  }
  FormKeyUp(KeyCodeOf(*Event));
}

bool TFrmMain::eventFilter(QObject* Watched, QEvent* Event) {
  // A release delivered to a focused child would never reach keyReleaseEvent: the key would
  // stay down in Keys and the camera keep flying.
  if (Event->type() == QEvent::KeyRelease && Watched != this && Watched->isWidgetType() &&
      static_cast<QWidget*>(Watched)->window() == this) {
    const auto* key = static_cast<const QKeyEvent*>(Event);
    if (!key->isAutoRepeat()) {
      FormKeyUp(KeyCodeOf(*key));
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TFrmMain::PauseButtonClick() {
  if (GlobalNewton == nullptr) {
    return;
  }
  GlobalNewton->Running = 1 - GlobalNewton->Running;
  PauseButton->setText(GlobalNewton->Running == 1 ? QStringLiteral("Pause Physics")
                                                  : QStringLiteral("UnPause Physics"));
  for (std::uint32_t i = 0; i < 3; ++i) {
    if (TNewtonWorld* world = GlobalNewton->GetWorld(i)) {
      world->UpdateTimer.Tick();
      world->UpdateTimer.Reset();
    }
  }
}

void TFrmMain::ResetButtonClick() {
  RunGuarded(u"ResetButtonClick", u"Reset", [] { BuildDemoScene(); });
}

void TFrmMain::WireframeButtonClick() {
  Wireframe = 1 - Wireframe;
  WireframeButton->setText(Wireframe == 1 ? QStringLiteral("Turn Wireframe Off")
                                          : QStringLiteral("Turn Wireframe On"));
}

void TFrmMain::VSyncButtonClick() {
  if (GlobalOpenGL == nullptr) {
    return;
  }
  RunGuarded(u"VSyncButtonClick", u"VSync switch",
             [] { GlobalOpenGL->SetVSync(GlobalOpenGL->VSync == 0 ? 1 : 0); });
  VSyncButton->setText(GlobalOpenGL->VSync != 0 ? QStringLiteral("Turn VSync Off")
                                                : QStringLiteral("Turn VSync On"));
  GlobalTimer.Reset();
}

void TFrmMain::AddLogLine(const QByteArray& Text, std::uint8_t Level) {
  if ((Level == flWarning || Level == flError) && LogHasLine && Text == LastLogLine) {
    return;
  }
  QTextCharFormat format;
  format.setForeground(LogLevelColour(Level));
  QTextCursor cursor(FeedbackLog->document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  if (LogHasLine) {
    cursor.insertBlock();
  }
  cursor.insertText(QString::fromUtf8(Text), format);
  cursor.endEditBlock();
  LastLogLine = Text;
  LogHasLine = true;
  QScrollBar* bar = FeedbackLog->verticalScrollBar();
  bar->setValue(bar->maximum());
}
