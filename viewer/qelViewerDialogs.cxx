/*
 * Passes each question to the matching static Qt dialog, which blocks until it is answered, and
 * returns the result unchanged. No state is kept between calls.
 */
#include "qelViewerDialogs.h"

#include <QColorDialog>
#include <QInputDialog>
#include <QLineEdit>

int
qelViewerDialogs::GetInt(QWidget * parent, const QString & title, const QString & label, int value, int minimum,
                         int maximum, int step, bool * ok)
{
  return QInputDialog::getInt(parent, title, label, value, minimum, maximum, step, ok);
}

double
qelViewerDialogs::GetDouble(QWidget * parent, const QString & title, const QString & label, double value,
                            double minimum, double maximum, int decimals, bool * ok)
{
  return QInputDialog::getDouble(parent, title, label, value, minimum, maximum, decimals, ok);
}

// Cancel gives an empty text, as an emptied field does, so only `ok` tells the two apart.
QString
qelViewerDialogs::GetText(QWidget * parent, const QString & title, const QString & label, const QString & text,
                          bool * ok)
{
  return QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, ok);
}

QColor
qelViewerDialogs::GetColour(const QColor & initial, QWidget * parent, const QString & title)
{
  return QColorDialog::getColor(initial, parent, title);
}
