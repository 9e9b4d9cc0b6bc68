#include "app/message_box.h"

#include <QMessageBox>

#include "app/unattended.h"

namespace horalta {

int DefaultAnswer(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok:
    case BoxButtons::OkCancel:
      return IDOK;
    case BoxButtons::YesNo:
      return IDYES;
    case BoxButtons::RetryCancel:
      return IDRETRY;
  }
  return IDOK;
}

int ShowMessageBox(QWidget* parent, const std::string& caption, const std::string& text,
                   BoxIcon icon, BoxButtons buttons, bool systemModal) {
  if (NonInteractive()) {
    WriteErrorLine("box: " + caption + ": " + text);
    return DefaultAnswer(buttons);
  }
  QMessageBox box(parent);
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case BoxIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case BoxIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case BoxIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case BoxIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case BoxIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  struct Choice {
    QMessageBox::StandardButton button;
    int answer;
  };
  Choice first{}, second{};
  int choices = 2;
  switch (buttons) {
    case BoxButtons::Ok:
      first = {QMessageBox::Ok, IDOK};
      choices = 1;
      break;
    case BoxButtons::OkCancel:
      first = {QMessageBox::Ok, IDOK};
      second = {QMessageBox::Cancel, IDCANCEL};
      break;
    case BoxButtons::YesNo:
      first = {QMessageBox::Yes, IDYES};
      second = {QMessageBox::No, IDNO};
      break;
    case BoxButtons::RetryCancel:
      first = {QMessageBox::Retry, IDRETRY};
      second = {QMessageBox::Cancel, IDCANCEL};
      break;
  }
  box.addButton(first.button);
  if (choices == 2) {
    box.addButton(second.button);
    // Closing the box with Esc or the frame answers the second button, as
    // Cancel or No would.
    box.setEscapeButton(second.button);
  }
  box.setDefaultButton(first.button);
  if (systemModal) {
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  const int pressed = box.exec();
  if (choices == 2 && pressed == second.button) return second.answer;
  return first.answer;
}

}  // namespace horalta
