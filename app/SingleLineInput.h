#pragma once

#include <QValidator>

class QLineEdit;

namespace marvex {

// Each settings field is one line of options.ini: a CR, LF or NUL inside it would shift every
// later line of the file. The validator sees every way text enters the field (typing, paste,
// drop, input method, setText) and takes those characters out.
class SingleLineValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};

// The field keeps only text that fits on one line of the settings file.
void keepSingleLine(QLineEdit *field);

}  // namespace marvex
