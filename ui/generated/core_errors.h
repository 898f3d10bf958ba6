// Errors raised by the core bindings. Every one is a CoreCallError whose text()
// is what the UI logs or shows.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace mirvan::core {

class CoreCallError : public std::exception {
 public:
  explicit CoreCallError(QString text) : text_(std::move(text)), utf8_(text_.toUtf8()) {}
  const QString& text() const { return text_; }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString text_;
  QByteArray utf8_;
};

// Misuse of the bindings' life cycle (a call before init, a second init, a core
// built from another API table).
class StateError : public CoreCallError {
 public:
  using CoreCallError::CoreCallError;
};

// The core panicked, or a synchronous native call could not be made.
class PanicException : public CoreCallError {
 public:
  explicit PanicException(QString message)
      : CoreCallError(QStringLiteral("PanicException(") + message + QLatin1Char(')')),
        message_(std::move(message)) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The core's error text of a failed stream item or stream start.
class CoreError : public CoreCallError {
 public:
  explicit CoreError(QString message) : CoreCallError(message), message_(std::move(message)) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// An export could not be found in the core library.
class LoaderError : public CoreCallError {
 public:
  using CoreCallError::CoreCallError;
};

// A payload of another kind than the call's result type.
class CoreTypeError : public CoreCallError {
 public:
  using CoreCallError::CoreCallError;
};

// Any other failure of a call (an error without error decoder, an unknown action).
class CoreException : public CoreCallError {
 public:
  using CoreCallError::CoreCallError;
};

// The text of any exception, for logs.
QString errorText(const std::exception_ptr& error);

// A failed future or stream, as its continuation sees it.
class CoreFailure {
 public:
  CoreFailure() = default;
  explicit CoreFailure(std::exception_ptr error) : error_(std::move(error)) {}
  const std::exception_ptr& exception() const { return error_; }
  QString text() const { return errorText(error_); }
  // The error as E, or nullptr when it is of another type.
  template <class E>
  const E* as() const {
    try {
      if (error_) std::rethrow_exception(error_);
    } catch (const E& e) {
      return &e;  // the exception object lives as long as error_
    } catch (...) {
    }
    return nullptr;
  }
  [[noreturn]] void rethrow() const { std::rethrow_exception(error_); }

 private:
  std::exception_ptr error_;
};

}  // namespace mirvan::core
