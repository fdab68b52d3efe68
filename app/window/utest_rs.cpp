/*
 * Builds the tester's window and runs its handlers. The constructor creates every control at a
 * fixed pixel position, chains the tab order, configures the serial component on COM1 at 9600
 * baud, eight data bits, no parity, one stop bit and no flow control, wires the clicks and the
 * one-second timer through RunReporting, and shows the closed state. Opening and closing switch
 * which controls are enabled through ShowPortState; sending writes Edit1's text to the port, and
 * the port's receive callback reads the characters and appends them to Memo1.
 */
#include "app/window/utest_rs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>

#include <cstdio>
#include <limits>

#include "app/ports/RegisteredPorts.h"
#include "app/window/ErrorReport.h"

namespace app {

namespace {

const QString kAboutText = QStringLiteral(
    "<b>Vantiro</b> pozwala na przetestowanie portów RS z uwzględnieniem wszelkiego rodzaju konwerterów takich "
    "jak USB/RS, RS422, LAN/RS<br><br>W celu wykonania testów na końcu linii transmisyjnej łączymy ze sobą linie "
    "RX i TX (pin 2 i pin 3 w gnieździe dsub9)<br> i wysyłamy testowy tekst który powinien „wrócić” do programu.");

// A pixel size rather than a point size keeps text at the design size whatever the screen's
// resolution.
QFont PixelFont(int pixels) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixels);
  return font;
}

// Returns the same typed pointer, so creating, placing and storing a control fit in one
// expression.
template <class W>
W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel* MakeLabel(const QString& caption, QWidget* parent, int left, int top, int width, int height) {
  auto* label = Place(new QLabel(caption, parent), left, top, width, height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// A one-pixel plain frame, as a control without 3D look has.
const QString kFlatBorder = QStringLiteral("QLineEdit { border: 1px solid black; background: white; }");

}  // namespace

// The port is owned by the unique_ptr rather than by a Qt parent, so it is destroyed with the
// window's members, before the child widgets.
Ttest_rs::Ttest_rs(QWidget* Parent) : QWidget(Parent), ComPort1(std::make_unique<serial::TComPort>(nullptr)) {
  setObjectName(QStringLiteral("test_rs"));
  setWindowTitle(QStringLiteral("Vantiro"));
  QPalette face = palette();
  face.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
  setPalette(face);
  setAutoFillBackground(true);
  setFont(PixelFont(12));
  resize(896, 564);

  // The controls must exist before tab order, port settings and connections use their pointers;
  // ShowPortState(false) then disables the send panel until a port is open.
  CreateControls();
  SetTabOrder();
  ConfigureComPort();
  ConnectHandlers();
  ShowPortState(false);
  SpinEdit1->setFocus();
  Timer1->start();
  // Fills the port list once at start-up, reported as a failing click would be.
  RunReporting([this] { FormCreate(); });
  // Uses the size set by resize above, so it must come after it.
  CentreOnScreen();
}

Ttest_rs::~Ttest_rs() {
  // Stopping the timer first keeps the periodic send from running while the port closes.
  Timer1->stop();
  try {
    ComPort1->Close();
  } catch (const std::exception& failure) {
    // The window is going: no box, but the failure is not hidden either.
    std::fprintf(stderr, "vantiro: closing %s: %s\n",
                 QString::fromStdU16String(ComPort1->Port()).toLocal8Bit().constData(), failure.what());
  }
}

const QString& Ttest_rs::OpenFailureText() {
  static const QString text = QStringLiteral("Błąd otwarcia portu COM\n Niewłaściwy numer lub port zajęty!");
  return text;
}

void Ttest_rs::CreateControls() {
  SpinEdit1 = Place(new TSpinEdit(1, 20, this), 145, 16, 61, 28);
  SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
  SpinEdit1->setFont(PixelFont(16));
  XiButton1 = Place(new TXiButton(QStringLiteral("Otwórz port"), csNeoDesert, this), 8, 16, 87, 28);
  XiButton2 = Place(new TXiButton(QStringLiteral("Zamknij port"), csNeoDesert, this), 212, 16, 97, 28);
  XiButton3 = Place(new TXiButton(QStringLiteral("odświez"), csNeoDesert, this), 802, 263, 75, 22);
  Label1 = MakeLabel(QStringLiteral("COM"), this, 108, 29, 27, 15);

  // The panel is the parent of every send control, so enabling or disabling it switches them all
  // at once.
  Panel_baza = Place(new QFrame(this), 8, 76, 497, 469);
  Panel_baza->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel_baza->setLineWidth(1);
  Edit1 = Place(new QLineEdit(QStringLiteral("Tekst Testowy"), Panel_baza), 120, 9, 221, 21);
  Edit1->setStyleSheet(kFlatBorder);
  // Lifts QLineEdit's default limit of 32767 characters.
  Edit1->setMaxLength(std::numeric_limits<int>::max());
  XiButton4 = Place(new TXiButton(QStringLiteral("Wyślij"), csNeoSky, Panel_baza), 8, 38, 129, 25);
  Label2 = MakeLabel(QStringLiteral("Tekst do wyslania"), Panel_baza, 8, 17, 97, 15);
  CheckBox1 = Place(new QCheckBox(QStringLiteral("dodaj koniec linii"), Panel_baza), 347, 17, 118, 17);
  CheckBox1->setChecked(true);
  CheckBox2 = Place(new QCheckBox(QStringLiteral("wysylaj co sekundę"), Panel_baza), 148, 46, 129, 17);
  Memo1 = Place(new TMemo(Panel_baza), 120, 84, 349, 373);
  Memo1->setFrameStyle(QFrame::Box | QFrame::Plain);
  Memo1->setUndoRedoEnabled(false);
  Label3 = MakeLabel(QStringLiteral("Odpowiedz"), Panel_baza, 44, 86, 61, 15);
  XiButton5 = Place(new TXiButton(QStringLiteral("skasuj"), csNeoRose, Panel_baza), 61, 416, 53, 25);

  Memo2 = Place(new TMemo(this), 536, 70, 341, 188);
  Label4 = MakeLabel(QStringLiteral("Lista dostępnych (zarejestrowanych) portów COM"), this, 536, 16, 269, 15);
  Timer1 = new QTimer(this);
  // The timer ticks every second for the window's life; Timer1Timer decides whether a tick sends.
  Timer1->setInterval(1000);
  HTMLabel1 = Place(new THTMLabel(this), 536, 316, 341, 161);
  HTMLabel1->SetHTMLText(kAboutText);
  Label5 = MakeLabel(QStringLiteral("UWAGA - aktualny stan portów sprawdz w "), this, 536, 37, 228, 15);
  XiButton6 = Place(new TXiButton(QStringLiteral("XiButton6"), csNeoDesert, this), 648, 264, 75, 25);
  // A copy of the desert colours whose hover and pressed gradients end in white.
  TXiColors white = XiButton6->Colors();
  white.Over.Grad = Qt::white;
  white.Down.Grad = Qt::white;
  XiButton6->SetColors(white);
  XiButton6->setVisible(false);
  Label6 = MakeLabel(QStringLiteral("panel sterowania / system / menadzer urzadzen"), this, 536, 49, 260, 15);

  const std::pair<QObject*, const char*> names[] = {
      {XiButton1, "XiButton1"},   {XiButton2, "XiButton2"}, {XiButton3, "XiButton3"}, {Label1, "Label1"},
      {Panel_baza, "Panel_baza"}, {Edit1, "Edit1"},         {XiButton4, "XiButton4"}, {Label2, "Label2"},
      {CheckBox1, "CheckBox1"},   {CheckBox2, "CheckBox2"}, {Memo1, "Memo1"},         {Label3, "Label3"},
      {XiButton5, "XiButton5"},   {Memo2, "Memo2"},         {Label4, "Label4"},       {Timer1, "Timer1"},
      {HTMLabel1, "HTMLabel1"},   {Label5, "Label5"},       {XiButton6, "XiButton6"}, {Label6, "Label6"}};
  // Names are set after creation so each object carries its field's name; SpinEdit1 was named when
  // created.
  for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));
}

void Ttest_rs::SetTabOrder() {
  const QWidget* const order[] = {SpinEdit1, XiButton1, XiButton2, XiButton3, Edit1, XiButton4,
                                  CheckBox1, CheckBox2, Memo1,     XiButton5, Memo2, XiButton6};
  // Each pass links one widget to the next, so 12 widgets give 11 links.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QWidget::setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
  }
}

void Ttest_rs::ConfigureComPort() {
  serial::TComPort& port = *ComPort1;
  port.SetName(u"ComPort1");
  port.SetBaudRate(serial::br9600);
  port.SetPort(u"COM1");
  port.Parity().SetBits(serial::prNone);
  port.SetStopBits(serial::sbOneStopBit);
  port.SetDataBits(serial::dbEight);
  // Only received characters and errors are reported by the port.
  port.SetEvents({serial::evRxChar, serial::evError});
  serial::TComFlowControl& flow = port.FlowControl();
  flow.SetOutCTSFlow(false);
  flow.SetOutDSRFlow(false);
  flow.SetControlDTR(serial::dtrDisable);
  flow.SetControlRTS(serial::rtsDisable);
  flow.SetXonXoffOut(false);
  flow.SetXonXoffIn(false);
  flow.SetXonChar(0);
  flow.SetXoffChar(0);
  port.SetStoredProps({serial::spBasic});
  port.SetTriggersOnRxChar(true);
  // The callback uses this; the destructor closes the port before the window's parts go.
  port.SetOnRxChar([this](serial::TObject* Sender, std::int32_t Count) { ComPort1RxChar(Sender, Count); });
}

void Ttest_rs::ConnectHandlers() {
  const auto onClick = [this](TXiButton* button, void (Ttest_rs::*handler)()) {
    // Every click handler runs inside RunReporting, so a failure leaving it reaches the error
    // report rather than the event loop.
    connect(button, &QAbstractButton::clicked, this, [this, handler] { RunReporting([&] { (this->*handler)(); }); });
  };
  onClick(XiButton1, &Ttest_rs::XiButton1Click);
  onClick(XiButton2, &Ttest_rs::XiButton2Click);
  onClick(XiButton3, &Ttest_rs::XiButton3Click);
  onClick(XiButton4, &Ttest_rs::XiButton4Click);
  onClick(XiButton5, &Ttest_rs::XiButton5Click);
  onClick(XiButton6, &Ttest_rs::XiButton6Click);
  connect(Timer1, &QTimer::timeout, this, [this] { RunReporting([this] { Timer1Timer(); }); });
}

void Ttest_rs::CentreOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // With no screen the window keeps its current position.
  if (screen == nullptr) return;
  // Centres the client area; the window frame is not counted.
  QRect frame(QPoint(), size());
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void Ttest_rs::ShowPortState(bool Open) {
  if (Open) {
    XiButton1->setEnabled(false);
    XiButton2->setEnabled(true);
    Panel_baza->setEnabled(true);
    // The port number is locked while a port is open.
    SpinEdit1->setEnabled(false);
  } else {
    Panel_baza->setEnabled(false);
    XiButton1->setEnabled(true);
    XiButton2->setEnabled(false);
    SpinEdit1->setEnabled(true);
  }
}

void Ttest_rs::XiButton1Click() {
  // A spin box value of 3 gives "COM3".
  ComPort1->SetPort(u"COM" + QString::number(SpinEdit1->Value()).toStdU16String());
  try {
    ComPort1->SetConnected(true);
  } catch (...) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Błąd"), OpenFailureText(), QMessageBox::Ok, this);
    box.exec();
    ComPort1->SetConnected(false);
    return;
  }
  ShowPortState(true);
}

void Ttest_rs::XiButton2Click() {
  CheckBox2->setChecked(false);
  try {
    ComPort1->SetConnected(false);
  } catch (...) {
    // A vanished adapter fails the close after the port has closed all the same: the window
    // shows the state the port is in, and the failure goes on to the error report.
    if (!ComPort1->Connected()) ShowPortState(false);
    throw;
  }
  ShowPortState(false);
}

void Ttest_rs::FormCreate() { XiButton3Click(); }

void Ttest_rs::XiButton3Click() {
  // Each registered port name becomes one line of Memo2, replacing what it held.
  const std::unique_ptr<serial::TStringList> ports = CollectRegisteredPorts();
  QStringList lines;
  lines.reserve(ports->Count());
  for (int i = 0; i < ports->Count(); ++i) lines.append(QString::fromStdU16String(ports->Strings(i)));
  Memo2->SetLines(lines);
}

void Ttest_rs::XiButton4Click() {
  serial::String text = Edit1->text().toStdU16String();
  if (CheckBox1->isChecked()) text += u"\r\n";
  // While the port is closed the press sends nothing and raises nothing.
  if (ComPort1->Connected()) ComPort1->WriteStr(text);
}

void Ttest_rs::XiButton5Click() { Memo1->clear(); }

void Ttest_rs::XiButton6Click() {
  // Linux has no device manager; the desktop's file manager showing the serial adapters by id
  // is the nearest view. Nothing waits for it and its result is ignored.
  QProcess::startDetached(QStringLiteral("xdg-open"), {QStringLiteral("/dev/serial/by-id")});
}

void Ttest_rs::Timer1Timer() {
  // Skipping ticks while a report box is open keeps a failing send from stacking a new box every
  // second.
  if (CheckBox2->isChecked() && !ErrorReportShowing()) XiButton4Click();
}

void Ttest_rs::ComPort1RxChar(serial::TObject*, std::int32_t Count) {
  serial::String received;
  // ReadStr fills received with the Count characters the event announced.
  ComPort1->ReadStr(received, Count);
  Memo1->AppendText(QString::fromStdU16String(received));
}

}  // namespace app
