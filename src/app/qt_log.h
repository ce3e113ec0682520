#pragma once

namespace tastiro {

// Hands the log of the libraries without Qt (log.h) to Qt's logging
// categories of the same names, so that QT_LOGGING_RULES and
// QT_MESSAGE_PATTERN apply to it as to the rest of the program.
void RouteLogIntoQtCategories();

}  // namespace tastiro
