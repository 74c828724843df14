#include "ui/window_controls.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <algorithm>

#include "ui/chrome.h"
#include "ui/kind_buttons.h"
#include "ui/log_view.h"
#include "ui/port_field.h"
#include "ui/resource.h"
#include "ui/result_view.h"
#include "ui/status_text.h"
#include "ui/wrap_label.h"

namespace wick::ui {

namespace {

QLabel* FieldLabel(QWidget* parent, const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

QPushButton* Button(QWidget* parent, const QString& text) {
  auto* button = new QPushButton(text, parent);
  // Enter in the window presses nothing by itself.
  button->setAutoDefault(false);
  return button;
}

QPushButton* Button(QWidget* parent, int id, const QString& text) {
  QPushButton* button = Button(parent, text);
  SetControlId(*button, id);
  return button;
}

QToolButton* ToolButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(text);
  return button;
}

}  // namespace

WindowControls BuildWindowControls(QDialog& window) {
  WindowControls c;
  QWidget* w = &window;
  c.port = new PortField(w);
  c.connect = Button(w, IDC_CONNECT, QStringLiteral("&Connect"));
  c.kinds = new KindButtons(w);
  c.path = new QLineEdit(w);
  SetControlId(*c.path, IDC_PATH);
  c.path->setReadOnly(true);
  c.load = Button(w, IDC_LOAD, QStringLiteral("&Load"));
  c.load->setEnabled(false);
  c.upgrade = Button(w, IDC_UPGRADE, QStringLiteral("Upgrade"));
  c.upgrade->setEnabled(false);
  c.upgrade->setVisible(false);
  c.nextBox = Button(w, QStringLiteral("&Next box (%1)").arg(QString::fromLatin1(kNextBoxKey)));
  c.nextBox->setObjectName(QStringLiteral("nextBox"));
  c.nextBox->setToolTip(
      QStringLiteral("Clears the last result and upgrades the box now on the line with the same "
                     "image, kind and port (%1: a foot pedal or a barcode scanner can send it)")
          .arg(QString::fromLatin1(kNextBoxKey)));
  c.nextBox->setEnabled(false);
  c.stop = Button(w, QStringLiteral("&Stop"));
  c.stop->setObjectName(QStringLiteral("stop"));
  c.stop->setToolTip(QStringLiteral("Stops the running upgrade (asks first)"));
  c.stop->setEnabled(false);
  c.result = new ResultView(w);
  c.status = new WrapLabel(w);
  c.status->setObjectName(QStringLiteral("status"));
  c.status->setFrameShape(QFrame::StyledPanel);
  c.status->setMinimumHeight(c.status->fontMetrics().lineSpacing() * 2 + 8);
  c.status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  c.logToggle = ToolButton(w, "logToggle", QStringLiteral("Lo&g"));
  c.logToggle->setCheckable(true);
  c.logToggle->setChecked(true);
  c.logToggle->setArrowType(Qt::DownArrow);
  c.logToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  c.logToggle->setAutoRaise(true);
  c.log = new LogView(w);
  c.about = ToolButton(w, "about", QStringLiteral("&About"));
  c.about->setToolTip(QStringLiteral("Version and notice (F1)"));
  c.close = Button(w, IDCANCEL, QStringLiteral("Close"));

  // Labels on the left, the fields stretching with the window, their buttons on the right; the
  // result, the status line and the log across the whole width; About and Close at the bottom.
  const auto& radios = c.kinds->Buttons();
  auto* grid = new QGridLayout(w);
  grid->setColumnStretch(1, 1);
  grid->addWidget(FieldLabel(w, QStringLiteral("&Port"), c.port->Box()), 0, 0);
  grid->addWidget(c.port->Box(), 0, 1);
  grid->addWidget(c.connect, 0, 2, 1, 2);
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(radios[static_cast<size_t>(i)], 1 + i, 1, 1, 3);
  }
  grid->addWidget(FieldLabel(w, QStringLiteral("&Image"), c.path), 5, 0);
  grid->addWidget(c.path, 5, 1);
  grid->addWidget(c.load, 5, 2);
  grid->addWidget(c.upgrade, 5, 3);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  actions->addWidget(c.nextBox);
  actions->addWidget(c.stop);
  grid->addLayout(actions, 6, 1, 1, 3);
  grid->addWidget(FieldLabel(w, QStringLiteral("Progress"), c.result->Bar()), 7, 0);
  grid->addWidget(c.result->Bar(), 7, 1, 1, 3);
  grid->addWidget(c.result->Ending(), 8, 0, 1, 4);
  grid->addWidget(c.status, 9, 0, 1, 4);
  grid->addWidget(c.logToggle, 10, 0, 1, 4, Qt::AlignLeft);
  grid->addWidget(c.log, 11, 0, 1, 4);
  grid->setRowStretch(11, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(c.about);
  bottom->addStretch(1);
  bottom->addWidget(c.close);
  grid->addLayout(bottom, 12, 0, 1, 4);
  // The layout keeps the window at least as large as all its controls need (a minimum width set on
  // the window itself would take that from it); the fields' column gives the window its least
  // width.
  grid->setColumnMinimumWidth(1, window.fontMetrics().averageCharWidth() * 40);
  grid->setSizeConstraint(QLayout::SetMinimumSize);
  // Wide enough at the start for an image's path in a folder or two and a by-id port name.
  window.resize(std::max(window.sizeHint().width(), window.fontMetrics().averageCharWidth() * 100),
                window.sizeHint().height());

  c.tabOrder = {c.port->Box(), c.connect};
  c.tabOrder.insert(c.tabOrder.end(), radios.begin(), radios.end());
  c.tabOrder.insert(c.tabOrder.end(), {c.path, c.load, c.upgrade, c.nextBox, c.stop, c.logToggle,
                                       c.log, c.about, c.close});
  for (size_t i = 1; i < c.tabOrder.size(); ++i) {
    QWidget::setTabOrder(c.tabOrder[i - 1], c.tabOrder[i]);
  }
  QObject::connect(c.logToggle, &QToolButton::toggled, &window, [c, &window](bool open) {
    c.logToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    c.log->setVisible(open);
    window.adjustSize();
  });
  return c;
}

bool AskToStop(QWidget* parent, const QString& question, const QString& stop) {
  return AskDestructive(parent, true, QStringLiteral("Upgrade running"), question, stop,
                        QStringLiteral("Stay"));
}

bool MoveFocus(const std::vector<QWidget*>& order, bool next) {
  // Qt takes the tab stop from the radio buttons of an exclusive set that are not checked (their
  // focus policy loses Qt::TabFocus); here every control of the order is a stop. Arrow keys and
  // clicks still move the check as before.
  QWidget* focus = QApplication::focusWidget();
  auto at = std::find_if(order.begin(), order.end(), [focus](QWidget* w) {
    return focus != nullptr && (w == focus || w->isAncestorOf(focus));
  });
  if (at == order.end()) {
    return false;
  }
  const auto count = static_cast<std::ptrdiff_t>(order.size());
  std::ptrdiff_t index = at - order.begin();
  for (std::ptrdiff_t step = 1; step < count; ++step) {
    index = (index + (next ? 1 : count - 1)) % count;
    QWidget* candidate = order[static_cast<size_t>(index)];
    if (candidate->isVisible() && candidate->isEnabled() &&
        candidate->focusPolicy() != Qt::NoFocus) {
      candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return true;
}

}  // namespace wick::ui
