#pragma once

// OptionalSpinBox: a spin box for a device setting that may have no value yet. It shows nothing
// until a value is read or typed; one step below the setting's smallest value stands for "no
// value".
//
// A number typed outside the setting's range becomes the nearest allowed value (never "no value")
// and `corrected` says what was typed and what it became, so that the box does not silently
// blank itself or jump back.
//
// Threads: GUI thread only.

#include <QSpinBox>
#include <QString>

namespace velmora::gui {

class Q_DECL_EXPORT OptionalSpinBox : public QSpinBox {
    Q_OBJECT

public:
    OptionalSpinBox(int minimum, int maximum, QWidget* parent, int base = 10);

    bool hasValue() const { return value() != minimum(); }
    void clearValue() { setValue(minimum()); }
    // `number` as the box shows it, prefix and suffix included.
    QString shownText(int number) const { return prefix() + textFromValue(number) + suffix(); }

signals:
    // Typed `typed` was outside the range and became `value`.
    void corrected(QString const& typed, int value);

protected:
    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;

private:
    // The number typed, without prefix or suffix; false when there is none.
    bool typedNumber(QString const& input, qlonglong& number) const;
};

}  // namespace velmora::gui
