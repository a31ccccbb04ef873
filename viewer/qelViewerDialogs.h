#ifndef qelViewerDialogs_h
#define qelViewerDialogs_h

#include <QColor>
#include <QString>

class QWidget;

/** \brief The questions a view asks a person (a label, an opacity, a
 *  description, a colour). The default asks with Qt's standard dialogs; a
 *  program without a person (a test, a script) answers by deriving its own. */
class qelViewerDialogs
{
public:
  virtual ~qelViewerDialogs() = default;

  /** An integer in [minimum, maximum]; `ok` is false when the person cancels
   *  (the result is then `value`). */
  virtual int
  GetInt(QWidget * parent, const QString & title, const QString & label, int value, int minimum, int maximum, int step,
         bool * ok);
  /** A number in [minimum, maximum] with `decimals` decimals. */
  virtual double
  GetDouble(QWidget * parent, const QString & title, const QString & label, double value, double minimum,
            double maximum, int decimals, bool * ok);
  /** A line of text, shown as typed. */
  virtual QString
  GetText(QWidget * parent, const QString & title, const QString & label, const QString & text, bool * ok);
  /** A colour; an invalid colour when the person cancels. */
  virtual QColor
  GetColour(const QColor & initial, QWidget * parent, const QString & title);
};

#endif
