#pragma once
// The About box: the program's icon and two fixed lines, then the
// version, the licence and where to report problems; closed by OK or
// Escape.
#include <QDialog>

namespace horalta {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace horalta
