/*
 * Strips CR, LF and NUL from a field's text in place and accepts whatever remains, so no input is
 * refused.
 */
#include "app/SingleLineInput.h"

#include <QLineEdit>

namespace marvex {

namespace {

bool breaksTheLine(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0);
}

}  // namespace

QValidator::State SingleLineValidator::validate(QString &input, int &pos) const
{
    // Example: "a\nbc" with the cursor at 3 becomes "abc" with the cursor at 2, still after the b.
    int kept = 0;
    int keptBeforeCursor = 0;
    for (int i = 0; i < input.size(); ++i) {
        if (breaksTheLine(input[i])) {
            continue;
        }
        if (i < pos) {
            ++keptBeforeCursor;
        }
        input[kept++] = input[i];
    }
    input.truncate(kept);
    pos = keptBeforeCursor;
    return Acceptable;
}

void SingleLineValidator::fixup(QString &input) const
{
    int pos = 0;
    validate(input, pos);
}

// The field is the validator's parent and so deletes it.
void keepSingleLine(QLineEdit *field) { field->setValidator(new SingleLineValidator(field)); }

}  // namespace marvex
