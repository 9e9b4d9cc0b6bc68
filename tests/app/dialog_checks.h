#pragma once
// What every dialog of the program must get right at the desktop's font:
// each text has room for itself, nothing overlaps, and the template's
// groups and order survive the layout.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QTextDocumentFragment>
#include <QWidget>
#include <string>
#include <vector>

#include "app/dialog_template.h"

namespace horalta::test {

// The text a control shows, without its mnemonic marks.
inline QString ShownText(const QString& text, bool mnemonics) {
  if (!mnemonics) return text;
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// The controls of a dialog (its widgets with a template identifier), laid
// out as they are shown.
inline std::vector<QWidget*> LaidOutControls(QWidget* dialog) {
  dialog->show();
  QApplication::processEvents();
  std::vector<QWidget*> controls;
  for (QWidget* w : dialog->findChildren<QWidget*>())
    if (ControlIdOf(w) >= 0 || qobject_cast<QLabel*>(w)) controls.push_back(w);
  return controls;
}

inline std::string Describe(QWidget* w, const QString& text) {
  return "control " + std::to_string(ControlIdOf(w)) + " \"" + text.toStdString() + "\"";
}

// Every text that has less room than it needs, with what it needs and has.
inline std::vector<std::string> TextsWithoutRoom(QWidget* dialog) {
  std::vector<std::string> faults;
  for (QWidget* w : LaidOutControls(dialog)) {
    if (!w->isVisibleTo(dialog)) continue;
    const QFontMetrics fm(w->font());
    auto fault = [&](const QString& text, int need, int have) {
      faults.push_back(Describe(w, text) + " needs " + std::to_string(need) + " px, has " +
                       std::to_string(have));
    };
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (l->text().isEmpty()) continue;
      // A rich text (a link) takes the room of its words, not its markup.
      const bool rich = l->textFormat() == Qt::RichText ||
                        (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
      const QString shown = rich ? QTextDocumentFragment::fromHtml(l->text()).toPlainText()
                                 : ShownText(l->text(), l->textFormat() != Qt::PlainText);
      const int need = fm.horizontalAdvance(shown);
      const QRect room =
          l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
      if (need > room.width()) fault(l->text(), need, room.width());
      if (fm.height() > room.height()) fault(l->text(), fm.height(), room.height());
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      // The size hint is the indicator, the spacing and the whole text.
      const QSize need = b->sizeHint();
      if (need.width() > b->width()) fault(b->text(), need.width(), b->width());
      if (need.height() > b->height()) fault(b->text(), need.height(), b->height());
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      // The title and the frame's contents, without the title over them.
      const QSize need = g->minimumSizeHint();
      if (need.width() > g->width()) fault(g->title(), need.width(), g->width());
      if (need.height() > g->height()) fault(g->title(), need.height(), g->height());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      if (c->maxVisibleItems() < c->count())
        fault("(list of " + QString::number(c->count()) + ")", c->count(), c->maxVisibleItems());
    }
  }
  return faults;
}

// Every two controls that cover each other; a group box and what it holds
// are no overlap.
inline std::vector<std::string> OverlappingControls(QWidget* dialog) {
  std::vector<QWidget*> controls;
  for (QWidget* w : LaidOutControls(dialog))
    if (w->isVisibleTo(dialog) && !qobject_cast<QGroupBox*>(w) && w->parentWidget() &&
        !qobject_cast<QComboBox*>(w->parentWidget()))
      controls.push_back(w);
  std::vector<std::string> faults;
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const QRect a(controls[i]->mapTo(dialog, QPoint()), controls[i]->size());
      const QRect b(controls[j]->mapTo(dialog, QPoint()), controls[j]->size());
      if (a.intersects(b))
        faults.push_back(std::to_string(ControlIdOf(controls[i])) + " and " +
                         std::to_string(ControlIdOf(controls[j])));
    }
  }
  return faults;
}

}  // namespace horalta::test
