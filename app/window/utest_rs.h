#pragma once
// The tester's window (unit utest_rs, component test_rs): the loop-back test on the left (open
// and close a COM port, send a text once or once a second, watch the answer come back in
// Memo1) and the list of registered ports on the right. The controls are public fields under
// their design names, as a form's are; the handlers carry the names of the control and event.
// Everything runs on the GUI thread, one handler at a time; a failure that leaves a handler goes
// to the framework's default error report (ErrorReport.h), except the open handler's own box.

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "app/window/HTMLabel.h"
#include "app/window/Memo.h"
#include "app/window/SpinEdit.h"
#include "app/window/XiButton.h"
#include "serial/ComPort.h"

namespace app {

class Ttest_rs : public QWidget {
  Q_OBJECT

 public:
  // Creates every control at its design place and state, configures ComPort1 (closed) and
  // starts Timer1. Show it afterwards: it centres itself on the screen.
  explicit Ttest_rs(QWidget* Parent = nullptr);
  // Closes the port first (deliveries that still arrive meanwhile find the window whole).
  ~Ttest_rs() override;

  std::unique_ptr<serial::TComPort> ComPort1;
  TSpinEdit* SpinEdit1;
  TXiButton* XiButton1;
  TXiButton* XiButton2;
  TXiButton* XiButton3;
  QLabel* Label1;
  QFrame* Panel_baza;
  QLineEdit* Edit1;
  TXiButton* XiButton4;
  QLabel* Label2;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  TMemo* Memo1;
  QLabel* Label3;
  TXiButton* XiButton5;
  TMemo* Memo2;
  QLabel* Label4;
  QTimer* Timer1;
  THTMLabel* HTMLabel1;
  QLabel* Label5;
  TXiButton* XiButton6;
  QLabel* Label6;

  // The handlers, callable as a click would call them (failures leave them).
  // "Otwórz port": opens "COM" + the spin box's value; on failure shows the fixed error box and
  // leaves the port closed.
  void XiButton1Click();
  // "Zamknij port": unticks periodic sending, closes the port, shows the closed state.
  void XiButton2Click();
  // "Wyślij": sends Edit1's text, plus CR LF when CheckBox1 is ticked, while the port is open.
  void XiButton4Click();
  // "skasuj": empties Memo1.
  void XiButton5Click();
  // The hidden button: starts the desktop's view of the serial devices, detached.
  void XiButton6Click();
  // Each second: sends as "Wyślij" does while CheckBox2 is ticked, except while a box of the
  // default error report is open (a failing send is reported once, not once a second).
  void Timer1Timer();
  // Received text: reads Count characters and appends them at the end of Memo1.
  void ComPort1RxChar(serial::TObject* Sender, std::int32_t Count);

  // The text of the open-failure box.
  static const QString& OpenFailureText();

 private:
  void CreateControls();
  void SetTabOrder();
  void ConfigureComPort();
  void ConnectHandlers();
  void CentreOnScreen();
  // The enabled flags of the closed or the open state, set in the order the handlers give.
  void ShowPortState(bool Open);
};

}  // namespace app
