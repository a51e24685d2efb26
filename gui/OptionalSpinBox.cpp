/*
 * Widens the range of a QSpinBox by one step at the bottom and uses that step as "no value". While
 * the user types, validate lets numbers outside the range stand as unfinished; fixup then clamps
 * them and reports the change through corrected. Both read the text with typedNumber.
 */
#include <gui/OptionalSpinBox.h>

#include <algorithm>

namespace velmora::gui {

OptionalSpinBox::OptionalSpinBox(int minimum, int maximum, QWidget* parent, int base)
    : QSpinBox(parent) {
    // A setting of 0 to 255 gets the range -1 to 255, with -1 for "no value".
    setRange(minimum - 1, maximum);
    // A space, because QSpinBox treats an empty text as no special text and would show the number.
    setSpecialValueText(QStringLiteral(" "));
    setDisplayIntegerBase(base);
    if (base == 16) {
        setPrefix(QStringLiteral("0x"));
    }
    setValue(minimum - 1);
}

bool OptionalSpinBox::typedNumber(QString const& input, qlonglong& number) const {
    QString text = input.trimmed();
    if (!prefix().isEmpty() && text.startsWith(prefix())) {
        text.remove(0, prefix().size());
    }
    if (!suffix().isEmpty() && text.endsWith(suffix().trimmed())) {
        text.chop(suffix().trimmed().size());
    }
    bool ok = false;
    number = text.trimmed().toLongLong(&ok, displayIntegerBase());
    return ok;
}

QValidator::State OptionalSpinBox::validate(QString& input, int& position) const {
    QValidator::State const state = QSpinBox::validate(input, position);
    qlonglong number = 0;
    if (state == QValidator::Acceptable && typedNumber(input, number) && number == minimum()) {
        // The number that stands for "no value" is no setting a user can type.
        return QValidator::Intermediate;
    }
    // Invalid would make the editor refuse the keystroke, and fixup would never see the number.
    if (state == QValidator::Invalid && typedNumber(input, number)) {
        return QValidator::Intermediate;  // out of range: fixup() brings it in
    }
    return state;
}

void OptionalSpinBox::fixup(QString& input) const {
    qlonglong number = 0;
    if (!typedNumber(input, number)) {
        QSpinBox::fixup(input);
        return;
    }
    // The added 1 skips the "no value" step: for 0 to 100, -5 becomes 0 and 250 becomes 100.
    int const nearest = static_cast<int>(
        std::clamp<qlonglong>(number, static_cast<qlonglong>(minimum()) + 1, maximum()));
    QString const typed = input.trimmed();
    input = textFromValue(nearest);
    if (nearest != number) {
        // fixup() is const and runs inside the box's own editing; tell the panel afterwards.
        auto* self = const_cast<OptionalSpinBox*>(this);
        QMetaObject::invokeMethod(
            self, [self, typed, nearest] { emit self->corrected(typed, nearest); },
            Qt::QueuedConnection);
    }
}

}  // namespace velmora::gui
