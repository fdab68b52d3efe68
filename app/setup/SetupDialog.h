#pragma once
// The component's setup dialog: "Setup", with the drop-down lists "Port", "Baud rate",
// "Data bits", "Stop bits", "Parity" and "Flow control" and the buttons "OK" and "Cancel". Each
// list starts at the port's current value; the ports offered are those ListSerialPorts finds
// (and the current one). "OK" writes the six values through the port's properties inside one
// update bracket, so an open device gets the new line settings once (a new Port reopens it at
// that moment); "Cancel" changes nothing.
//
// Linking serial_setup registers the dialog with the component once the Qt application object
// exists: TCustomComPort::ShowSetupDialog then shows it modally and frees it before returning.

#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include "serial/ComPort.h"

namespace serial {

class TComSetupDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TComSetupDialog(TCustomComPort& ComPort, QWidget* Parent = nullptr);

  QComboBox* PortList;
  QComboBox* BaudRateList;
  QComboBox* DataBitsList;
  QComboBox* StopBitsList;
  QComboBox* ParityList;
  QComboBox* FlowControlList;
  QPushButton* OKButton;
  QPushButton* CancelButton;

  // Writes the six choices into the port: BeginUpdate, the properties, EndUpdate (also when a
  // property fails; the failure then goes on).
  void Apply();

 private:
  TCustomComPort& port_;
};

// Shows the dialog modally for ComPort and applies it on "OK".
void ShowComSetupDialog(TCustomComPort& ComPort);

}  // namespace serial
