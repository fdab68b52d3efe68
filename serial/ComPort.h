#pragma once
// The serial port component: what a user of it includes.

#include "serial/ComEvents.h"
#include "serial/ComExceptions.h"
#include "serial/ComPortList.h"
#include "serial/ComSettingTexts.h"
#include "serial/ComSettings.h"
#include "serial/ComTypes.h"
#include "serial/CustomComPort.h"
#include "serial/framework/Application.h"
#include "serial/framework/IniFile.h"
#include "serial/framework/MainThread.h"
#include "serial/framework/Registry.h"

namespace serial {

// The component as placed on a form: the properties of TCustomComPort, of which Connected,
// BaudRate, Port, Parity, StopBits, DataBits, DiscardNull, EventChar, Events, Buffer,
// FlowControl, Timeouts, StoredProps, TriggersOnRxChar, SyncMethod, the event properties and
// CodePage are the ones a stored description holds.
class TComPort : public TCustomComPort {
 public:
  using TCustomComPort::TCustomComPort;

  String ClassName() const override { return u"TComPort"; }
};

}  // namespace serial
