#pragma once

#include <QByteArray>

// Line-break normalisation of a pane's raw append: a CR LF pair stays, and every
// CR or LF that is not part of such a pair becomes CR LF.
namespace linebreaks {

// Normalises `added` as it would be normalised at the end of a text whose last
// byte is `previousLast` (0 for an empty text). A CR there that is not yet
// followed by LF pairs with a leading LF of `added`, or gets its LF as the first
// output byte. The result is what must be appended so that the whole text equals
// normalising the previous text followed by `added` in one go.
QByteArray normalizeAppended(char previousLast, const QByteArray &added);

// Normalises a whole text at once.
QByteArray normalize(const QByteArray &text);

} // namespace linebreaks
