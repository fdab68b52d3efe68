// The component's setup dialog: registered by linking it, lists starting at the port's values,
// "Cancel" changing nothing, "OK" applying everything to an open device with one SetCommState.

#include <QTest>

#include <functional>

#include "app/setup/SetupDialog.h"
#include "tests/app/WindowFixture.h"

using namespace app::testing_support;
using serial::platform::testing_support::FixtureStore;
using serial::platform::testing_support::TemporaryRegistry;

// Exercises TComSetupDialog through TComPort::ShowSetupDialog, which runs the dialog modally, on a
// port set to the virtual loopback. init writes a SERIALCOMM fixture listing COM1 and COM2 and
// makes a fresh port that reports no events. ShowAndAnswer answers the dialog from a timer that
// fires inside the modal loop, and the loopback's call log shows which device calls the dialog
// caused, above all how many times it called SetCommState.
class SetupDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TemporaryRegistry> registry;
  // A new port per slot, so settings and the open state never carry over between slots.
  std::unique_ptr<serial::TComPort> port;

  // Runs ShowSetupDialog; `answer` acts on the dialog once it is open.
  void ShowAndAnswer(const std::function<void(serial::TComSetupDialog&)>& answer) {
    // ShowSetupDialog blocks in its modal loop, so the answer has to come from a timer that fires
    // inside that loop; every 5 ms it looks for an active modal TComSetupDialog.
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<serial::TComSetupDialog*>(QApplication::activeModalWidget());
          dialog && !answered) {
        // The timer keeps firing until the dialog closes, and the flag keeps it from answering
        // twice.
        answered = true;
        answer(*dialog);
      }
    });
    poll.start(5);
    port->ShowSetupDialog();
    // Fails if ShowSetupDialog returned without its dialog ever being answered.
    QVERIFY(answered);
  }

  // Keeps only the log entries that begin with "SetCommState", so counting them counts the writes
  // of the device state.
  std::vector<std::string> SetCommStates() const {
    std::vector<std::string> calls;
    for (const std::string& call : Port("loopback").CallLog()) {
      if (call.starts_with("SetCommState")) calls.push_back(call);
    }
    return calls;
  }

 private slots:
  void init() {
    UseTestPorts();
    registry = std::make_unique<TemporaryRegistry>();
    FixtureStore views(registry->File("views.db"));
    const std::vector<std::u16string> serialComm = {u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"};
    views.Key(serialComm);
    // Two registered ports, COM1 and COM2, that the dialog must offer alongside the port's own
    // name.
    views.Text(serialComm, u"virtual:loopback", u"COM1").Text(serialComm, u"/dev/pts/40", u"COM2");
    registry->UseViews(registry->File("views.db"));
    port = std::make_unique<serial::TComPort>(nullptr);
    port->SetPort(u"virtual:loopback");
    port->SetEvents({});
  }
  void cleanup() {
    port.reset();
    registry.reset();
  }

  // Baud rate, data bits and parity are set before the dialog opens; stop bits keep their default,
  // so that list must show one stop bit.
  void ListsStartAtThePortsValues() {
    port->SetBaudRate(serial::br19200);
    port->SetDataBits(serial::dbSeven);
    port->Parity().SetBits(serial::prEven);
    ShowAndAnswer([](serial::TComSetupDialog& dialog) {
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Setup"));
      QCOMPARE(dialog.PortList->currentText(), QStringLiteral("virtual:loopback"));
      QVERIFY(dialog.PortList->findText("COM1") >= 0 && dialog.PortList->findText("COM2") >= 0);
      QCOMPARE(dialog.BaudRateList->currentText(), QString::fromStdU16String(serial::BaudRateText(serial::br19200)));
      QCOMPARE(dialog.DataBitsList->currentText(), QString::fromStdU16String(serial::DataBitsText(serial::dbSeven)));
      QCOMPARE(dialog.StopBitsList->currentText(),
               QString::fromStdU16String(serial::StopBitsText(serial::sbOneStopBit)));
      QCOMPARE(dialog.ParityList->currentText(), QString::fromStdU16String(serial::ParityText(serial::prEven)));
      QCOMPARE(dialog.OKButton->text(), QStringLiteral("OK"));
      QCOMPARE(dialog.CancelButton->text(), QStringLiteral("Cancel"));
      dialog.CancelButton->click();
    });
  }

  // The changed baud rate and port are cancelled: the baud rate stays at its 9600 default, the
  // name stays, the port stays open, and the log shows no device call at all.
  void CancelChangesNothing() {
    port->Open();
    Port("loopback").ClearCallLog();
    ShowAndAnswer([](serial::TComSetupDialog& dialog) {
      dialog.BaudRateList->setCurrentIndex(0);
      dialog.PortList->setCurrentText("COM2");
      dialog.CancelButton->click();
    });
    QCOMPARE(port->BaudRate(), serial::br9600);
    QCOMPARE(port->Port(), u"virtual:loopback");
    QVERIFY(port->Connected());
    QVERIFY(Port("loopback").CallLog().empty());
  }

  // Five settings change in one OK, yet the open device receives them in a single SetCommState
  // instead of one per setting.
  void OKAppliesEverythingWithOneSetCommState() {
    port->Open();
    Port("loopback").ClearCallLog();
    ShowAndAnswer([](serial::TComSetupDialog& dialog) {
      const auto pick = [](QComboBox* list, const serial::String& text) {
        list->setCurrentIndex(list->findText(QString::fromStdU16String(text)));
      };
      pick(dialog.BaudRateList, serial::BaudRateText(serial::br115200));
      pick(dialog.DataBitsList, serial::DataBitsText(serial::dbSeven));
      pick(dialog.StopBitsList, serial::StopBitsText(serial::sbTwoStopBits));
      pick(dialog.ParityList, serial::ParityText(serial::prOdd));
      pick(dialog.FlowControlList, serial::FlowControlText(serial::fcHardware));
      dialog.OKButton->click();
    });
    QCOMPARE(port->BaudRate(), serial::br115200);
    QCOMPARE(port->DataBits(), serial::dbSeven);
    QCOMPARE(port->StopBits(), serial::sbTwoStopBits);
    QCOMPARE(port->Parity().Bits(), serial::prOdd);
    QCOMPARE(port->FlowControl().FlowControl(), serial::fcHardware);
    QCOMPARE(SetCommStates().size(), 1u);
    QVERIFY(port->Connected());
  }

  // COM9 is not registered, so reopening under that name after OK throws EComPort out of
  // ShowSetupDialog and leaves the port closed.
  void AFailingReopenStillClosesTheBracket() {
    port->Open();
    bool failed = false;
    try {
      ShowAndAnswer([](serial::TComSetupDialog& dialog) {
        dialog.PortList->addItem("COM9");
        dialog.PortList->setCurrentText("COM9");
        dialog.OKButton->click();
      });
    } catch (const serial::EComPort&) {
      failed = true;
    }
    QVERIFY(failed);
    QVERIFY(!port->Connected());
    port->SetPort(u"virtual:loopback");
    port->Open();
    // The log is cleared after the reopen, so only the baud-rate change below is counted.
    Port("loopback").ClearCallLog();
    // No bracket was left open: a change reaches the device at once.
    port->SetBaudRate(serial::br4800);
    QCOMPARE(SetCommStates().size(), 1u);
  }
};

VANTIRO_WINDOW_TEST_MAIN(SetupDialogTest)
#include "SetupDialogTest.moc"
