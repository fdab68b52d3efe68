/*
 * Builds the modal setup dialog from a port's current settings and writes the choices back through
 * the port's properties. Each drop-down stores an enum member's int value as its item data
 * (EnumList), and Chosen casts the current item's data back, so Apply gets exactly the member the
 * list offered. Apply runs inside an UpdateBracket. ShowComSetupDialog, handed to the component
 * once the application starts, shows the dialog and applies it only when it is accepted.
 */
#include "app/setup/SetupDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>

namespace serial {

namespace {

// Converts the component's UTF-16 text to a QString for the widgets.
QString Q(const String& text) { return QString::fromStdU16String(text); }

// A list of the members First..Last by their setting texts, starting at Current. A member
// outside that range (brCustom, fcCustom) is offered only while it is the current value.
template <class E>
QComboBox* EnumList(QWidget* parent, String (*text)(E), E first, E last, E current) {
  auto* list = new QComboBox(parent);
  // An out-of-range current value is inserted before the range, so it tops the list. For example,
  // brCustom with br110..br256000 gives brCustom followed by each rate.
  if (current < first || current > last) list->addItem(Q(text(current)), static_cast<int>(current));
  for (int value = first; value <= last; ++value) list->addItem(Q(text(static_cast<E>(value))), value);
  // The current member is always in the list, either added above or by the loop, so findData finds
  // it.
  list->setCurrentIndex(list->findData(static_cast<int>(current)));
  return list;
}

template <class E>
E Chosen(const QComboBox* list) {
  // Casts back the int that EnumList stored as the item's data.
  return static_cast<E>(list->currentData().toInt());
}

// Closes the update bracket whatever happens inside it.
class UpdateBracket {
 public:
  explicit UpdateBracket(TCustomComPort& port) : port_(port) { port_.BeginUpdate(); }
  UpdateBracket(const UpdateBracket&) = delete;
  UpdateBracket& operator=(const UpdateBracket&) = delete;
  // The destructor may throw, so that a failing EndUpdate reaches Apply's caller. While another
  // exception is unwinding, a second throw would end the program, so that one is swallowed.
  ~UpdateBracket() noexcept(false) {
    if (std::uncaught_exceptions() > 0) {
      try {
        port_.EndUpdate();
      } catch (...) {
        // The failure that left the bracket is the one that goes on.
      }
    } else {
      port_.EndUpdate();
    }
  }

 private:
  TCustomComPort& port_;
};

}  // namespace

TComSetupDialog::TComSetupDialog(TCustomComPort& ComPort, QWidget* Parent) : QDialog(Parent), port_(ComPort) {
  setWindowTitle(QStringLiteral("Setup"));
  setModal(true);

  PortList = new QComboBox(this);
  TStringList ports;
  ListSerialPorts(ports);
  for (int i = 0; i < ports.Count(); ++i) PortList->addItem(Q(ports.Strings(i)));
  // If ListSerialPorts did not find the port's present name, it is put first. The findText below
  // then always finds it, and the dialog starts on it.
  if (PortList->findText(Q(ComPort.Port()), Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
    PortList->insertItem(0, Q(ComPort.Port()));
  }
  PortList->setCurrentIndex(PortList->findText(Q(ComPort.Port()), Qt::MatchExactly | Qt::MatchCaseSensitive));
  BaudRateList = EnumList(this, &BaudRateText, br110, br256000, ComPort.BaudRate());
  DataBitsList = EnumList(this, &DataBitsText, dbFive, dbEight, ComPort.DataBits());
  StopBitsList = EnumList(this, &StopBitsText, sbOneStopBit, sbTwoStopBits, ComPort.StopBits());
  ParityList = EnumList(this, &ParityText, prNone, prSpace, ComPort.Parity().Bits());
  // Parity and flow control are read from the port's Parity() and FlowControl() objects. Apply
  // writes them back through the same objects.
  FlowControlList = EnumList(this, &FlowControlText, fcHardware, fcNone, ComPort.FlowControl().FlowControl());

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Port"), PortList);
  form->addRow(QStringLiteral("Baud rate"), BaudRateList);
  form->addRow(QStringLiteral("Data bits"), DataBitsList);
  form->addRow(QStringLiteral("Stop bits"), StopBitsList);
  form->addRow(QStringLiteral("Parity"), ParityList);
  form->addRow(QStringLiteral("Flow control"), FlowControlList);
  auto* buttons = new QDialogButtonBox(this);
  OKButton = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  CancelButton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  // accept and reject end exec with Accepted or Rejected, which ShowComSetupDialog tests.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
  setLayout(form);
}

void TComSetupDialog::Apply() {
  // The setters run in this order. If one throws, the ones after it are not applied, yet the
  // bracket's EndUpdate still runs.
  UpdateBracket bracket(port_);
  port_.SetPort(PortList->currentText().toStdU16String());
  port_.SetBaudRate(Chosen<TBaudRate>(BaudRateList));
  port_.SetDataBits(Chosen<TDataBits>(DataBitsList));
  port_.SetStopBits(Chosen<TStopBits>(StopBitsList));
  port_.Parity().SetBits(Chosen<TParityBits>(ParityList));
  port_.FlowControl().SetFlowControl(Chosen<TFlowControl>(FlowControlList));
}

void ShowComSetupDialog(TCustomComPort& ComPort) {
  // The dialog lives on the stack, so it is freed when this function returns.
  TComSetupDialog dialog(ComPort);
  if (dialog.exec() == QDialog::Accepted) dialog.Apply();
}

}  // namespace serial

namespace {

// Hands the component a plain function, so no dialog object needs to outlive the call.
void RegisterWithComponent() { serial::TCustomComPort::RegisterSetupDialog(&serial::ShowComSetupDialog); }

}  // namespace

// Registered once the application object exists, when the component's statics are surely made.
Q_COREAPP_STARTUP_FUNCTION(RegisterWithComponent)
