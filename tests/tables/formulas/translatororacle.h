#pragma once

#include <QRandomGenerator>
#include <QStringList>
#include <optional>

// Copying formulas checked against openpyxl's Translator, which moves a formula from one cell to
// another the way spreadsheets do.

// A cell, range or column range with random "$" marks, within the first 30 columns and 40 rows.
QString randomReference(QRandomGenerator &random);
// "=" and one to three references, some inside SUM or MAX calls.
QString randomFormula(QRandomGenerator &random);
// Each line is "origin<TAB>destination<TAB>formula"; the answer holds one line each, the moved
// formula or "out of range" where a reference falls off the sheet. None (a failure recorded) when
// Python or openpyxl is missing.
std::optional<QStringList> translateWithOpenpyxl(const QStringList &lines);
