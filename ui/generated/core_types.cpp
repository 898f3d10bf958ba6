#include "generated/core_types.h"

#include "generated/core_errors.h"

namespace mirvan::core {

QString toString(ConnType t) {
  switch (t) {
    case ConnType::defaultConn:
      return QStringLiteral("ConnType.defaultConn");
    case ConnType::fileTransfer:
      return QStringLiteral("ConnType.fileTransfer");
    case ConnType::portForward:
      return QStringLiteral("ConnType.portForward");
  }
  return QStringLiteral("ConnType.") + QString::number(static_cast<int>(t));
}

bool EventToUI::operator==(const EventToUI& o) const {
  if (v_.index() != o.v_.index()) return false;
  return isEvent() ? eventJson() == o.eventJson() : rgba() == o.rgba();
}

QString EventToUI::toString() const {
  if (isEvent()) return QStringLiteral("EventToUI.event(field0: ") + eventJson() + QLatin1Char(')');
  return QStringLiteral("EventToUI.rgba(field0: ") + QString::number(rgba()) + QLatin1Char(')');
}

size_t qHash(const EventToUI& e, size_t seed) {
  size_t variantHash = ::qHash(static_cast<int>(e.variant().index()), seed);
  return e.isEvent() ? ::qHash(e.eventJson(), variantHash)
                     : ::qHash(static_cast<qint64>(e.rgba()), variantHash);
}

QString errorText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const CoreCallError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace mirvan::core
