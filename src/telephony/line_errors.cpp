// What a Telephony result means to the user: the message that goes with a
// line error, and whether the operation is to be tried again.
#include "telephony/line_errors.h"

#include <algorithm>

#include "horalta/common/serial_ports.h"
#include "sync/core.h"
#include "telephony/settings_form.h"
#include "telephony/telephony.h"

namespace horalta {

void TapiTrace(Core& core, const std::string& text) { core.desktop->Trace(text); }

int TapiBox(Core& core, const std::string& caption, const std::string& text, BoxIcon icon,
            BoxButtons buttons) {
  core.notices.LastNoticeId = kNoticeTapiError;
  TelephonyState& tel = *core.telephony;
  const bool userDialog = tel.SettingsDialog && !tel.SettingsDialog->autoConfirm;
  if (tel.InRun && !userDialog) {
    // Told already in this run: a question counts as declined, so nothing
    // asks again or loops on it.
    const std::string box = caption + "\n" + text;
    auto& told = tel.RunBoxes;
    if (std::find(told.begin(), told.end(), box) != told.end()) {
      TapiTrace(core, "box shown before in this run: " + caption);
      return 0;
    }
    told.push_back(box);
  }
  return core.desktop->OwnedMessageBox(tel.MessageParent, caption, text, icon, buttons);
}

int GatedTapiBox(Core& core, const std::string& caption, const std::string& text, BoxIcon icon,
                 BoxButtons buttons) {
  core.notices.LastNoticeId = kNoticeTapiError;
  if (!core.settings.ShowError()) return 0;
  return TapiBox(core, caption, text, icon, buttons);
}

int ReportOutOfMemory(Core& core) {
  TapiBox(core, "Error", "Out of Memory error, canceling action.", BoxIcon::Error);
  return 0;
}

int ReportLineError(Core& core, int32_t code) {
  if (code == 0) return 1;
  if (code > 0) return 0;  // a request identifier: its result comes later
  switch (code) {
    case LINEERR_INIFILECORRUPT:
    case LINEERR_INVALCARD:
    case LINEERR_INVALLOCATION:
      if (TapiBox(core, "Warning",
                  "Configuration information relating to Telephony services appears to be "
                  "corrupt.\nThis could be the first time you have used the Telephony "
                  "services.\nWould you like to configure the Telephony services?",
                  BoxIcon::Warning, BoxButtons::OkCancel) != IDOK) {
        return 0;
      }
      // Retry only when the dialog really ran: one that could not (no
      // service, nobody at the screen) would bring the same error back.
      return core.telephony->binding.lineTranslateDialog(core.telephony->LineApp, 0, kTapiVersion,
                                                         core.telephony->MessageParent,
                                                         nullptr) == 0
                 ? 1
                 : 0;
    case LINEERR_NODRIVER:
      TapiBox(core, "Warning",
              "One of the components of the Telephony device driver is missing.\nUse the Control "
              "Panel to set up the driver properly.",
              BoxIcon::Warning);
      return 0;
    case LINEERR_NOMEM:
      return ReportOutOfMemory(core);
    case LINEERR_OPERATIONFAILED:
      GatedTapiBox(core, "Error", "TAPI Operation Failed for unknown reasons.", BoxIcon::Error);
      return 0;
    case LINEERR_RESOURCEUNAVAIL:
      return GatedTapiBox(core, "Warning",
                          "A Telephony resource is temporarily unavaiable.  This could mean a "
                          "short wait is necessary or that a non-TAPI application is using the "
                          "line.",
                          BoxIcon::Warning, BoxButtons::RetryCancel) == IDRETRY
                 ? 1
                 : 0;
    case LINEERR_REINIT:
      CloseTelephony(core);
      return 0;
    case LINEERR_NOMULTIPLEINSTANCE:
      TapiBox(core, "Warning",
              "You have two copies of the same Telephony driver installed.\nUse the Control "
              "Panel to remove one of the copies.",
              BoxIcon::Warning);
      return 0;
    default:
      // LINEERR_OPERATIONUNAVAIL (no service library) and every code without
      // a message: the operation fails silently.
      return 0;
  }
}

int OfferModemSetup(Core& core) {
  if (TapiBox(core, "Warning",
              "There are no devices configured for Telephony use.\nWould you like to run the "
              "Modem Control Panel to add a modem driver?",
              BoxIcon::Warning, BoxButtons::YesNo) == IDYES) {
    TelephonyState& tel = *core.telephony;
    if (!tel.OpenModemSetup || !tel.OpenModemSetup()) {
      TapiBox(core, "Warning", "Unable to launch the Modem Control Panel", BoxIcon::Warning);
    }
  }
  return 0;
}

void ShowLineWarning(Core& core, const std::string& text) {
  std::string shown = text;
  if (core.telephony->CallHandle != 0) shown += "\nClosing existing call.";
  core.desktop->OwnedMessageBox(core.telephony->MessageParent, "Warning", shown, BoxIcon::Warning);
  TapiTrace(core, text);
}

std::string ModemManagerHint(const std::string& procDir, const std::string& device) {
  if (!ModemManagerRuns(procDir)) return {};
  // The rule names the modem by its USB ids where udev knows them, which
  // hold whatever number the device gets.
  const SerialPort* port = nullptr;
  std::vector<SerialPort> ports;
  if (!device.empty()) {
    ports = ListPorts(OpenPortSource()->Devices());
    port = FindPort(ports, device);
  }
  return "ModemManager is running and may be holding the modem. To keep it off the modem, put "
         "the line\n" +
         ModemManagerRule(port, device.empty() ? "/dev/ttyUSB0" : device) + "\n" +
         (port || !device.empty() ? "" : "(with the modem's device name) ") +
         "in a file in /etc/udev/rules.d/, run \"sudo udevadm control --reload\" and plug the "
         "modem in again.";
}

}  // namespace horalta
