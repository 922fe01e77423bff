// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AppError.h"

// Rethrows the held exception, which must not be null, and tries AppError before its base to
// return its QString unconverted.
QString exceptionText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
