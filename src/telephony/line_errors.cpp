#include "telephony/line_errors.h"

#include <string>

#include "sync/core.h"

namespace horalta {

namespace {

constexpr uint32_t kTapiVersion = 0x00010004;

// Every Telephony box leaves notice 14 as the last notice, shown or not.
int Box(Core& core, const std::string& caption, const std::string& text, BoxIcon icon,
        BoxButtons buttons = BoxButtons::Ok) {
  core.notices.LastNoticeId = kTapiErrorNotice;
  core.desktop->BringToFront();
  return core.desktop->MessageBox(caption, text, icon, buttons);
}

}  // namespace

int ReportOutOfMemory(Core& core) {
  Box(core, "Error", "Out of Memory error, canceling action.", BoxIcon::Error);
  return 0;
}

int ReportLineError(Core& core, int32_t code) {
  if (code == 0) return 1;
  if (code > 0) return 0;  // a request identifier: its result comes later
  const bool showError = core.settings.ShowError();
  switch (code) {
    case LINEERR_INIFILECORRUPT:
    case LINEERR_INVALCARD:
    case LINEERR_INVALLOCATION:
      if (Box(core, "Warning",
              "Configuration information relating to Telephony services appears to be "
              "corrupt.\nThis could be the first time you have used the Telephony "
              "services.\nWould you like to configure the Telephony services?",
              BoxIcon::Warning, BoxButtons::OkCancel) != IDOK) {
        return 0;
      }
      core.telephony.binding.lineTranslateDialog(core.telephony.LineApp, 0, kTapiVersion, nullptr,
                                                 nullptr);
      return 1;
    case LINEERR_NODRIVER:
      Box(core, "Warning",
          "One of the components of the Telephony device driver is missing.\nUse the Control "
          "Panel to set up the driver properly.",
          BoxIcon::Warning);
      return 0;
    case LINEERR_NOMEM:
      return ReportOutOfMemory(core);
    case LINEERR_OPERATIONFAILED:
      core.notices.LastNoticeId = kTapiErrorNotice;
      if (showError)
        Box(core, "Error", "TAPI Operation Failed for unknown reasons.", BoxIcon::Error);
      return 0;
    case LINEERR_RESOURCEUNAVAIL:
      core.notices.LastNoticeId = kTapiErrorNotice;
      if (!showError) return 0;
      return Box(core, "Warning",
                 "A Telephony resource is temporarily unavaiable.  This could mean a short wait "
                 "is necessary or that a non-TAPI application is using the line.",
                 BoxIcon::Warning, BoxButtons::RetryCancel) == IDRETRY
                 ? 1
                 : 0;
    case LINEERR_REINIT:
      CloseTelephony(core);
      return 0;
    case LINEERR_NOMULTIPLEINSTANCE:
      Box(core, "Warning",
          "You have two copies of the same Telephony driver installed.\nUse the Control Panel "
          "to remove one of the copies.",
          BoxIcon::Warning);
      return 0;
    default:
      // LINEERR_OPERATIONUNAVAIL (no service library) and every code without
      // a message: the operation fails silently.
      return 0;
  }
}

}  // namespace horalta
