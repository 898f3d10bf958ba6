#include "generated/call_context.h"

namespace mirvan::core {
namespace {
thread_local QObject* tCurrent = nullptr;
}

QObject* CallContext::current() { return tCurrent; }

CallContext::Scope::Scope(QObject* context) : previous_(tCurrent) { tCurrent = context; }
CallContext::Scope::~Scope() { tCurrent = previous_; }

}  // namespace mirvan::core
