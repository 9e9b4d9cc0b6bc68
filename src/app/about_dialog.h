#pragma once
// The About box (template 100): the program's icon and two fixed lines,
// closed by OK or Escape.
#include <QDialog>

namespace horalta {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace horalta
