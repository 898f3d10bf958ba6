#include "models/chat_model.h"

#include <QDebug>
#include <QWidget>

#include "generated/frb.h"
#include "models/ai/ai_screen_help.h"
#include "models/ai/ai_stores.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/session_services.h"
#include "models/window_engine.h"

namespace mirvan {

ChatModel::ChatModel(FFI* session, Core core) : session_(session), core_(std::move(core)) {
  messages_.emplace(kClientModeId, MessageBody{localUser(), {}});
}

ChatModel::~ChatModel() = default;

const ChatUser& ChatModel::localUser() {
  static const ChatUser me{QString(), QStringLiteral("Me")};
  return me;
}

QString ChatModel::bounded(const QString& text) {
  if (text.size() <= kMaxMessageChars) return text;
  qsizetype cut = kMaxMessageChars - 1;
  // Never half a surrogate pair.
  if (text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut) + QChar(0x2026);
}

bool ChatModel::inputHasFocus() const { return inputFocus_ && inputFocus_->hasFocus(); }

MessageBody& ChatModel::ensureConversation(int id, const ChatUser& user) {
  auto it = messages_.find(id);
  if (it == messages_.end()) it = messages_.emplace(id, MessageBody{user, {}}).first;
  return it->second;
}

const MessageBody* ChatModel::conversation(int id) const {
  auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : &it->second;
}

void ChatModel::receive(int id, const QString& text) {
  FFI* session = session_.data();
  if (!session) {
    qDebug() << "Failed to receive msg, session state is null";
    return;
  }
  if (text.isEmpty()) return;
  showChatPage(id);

  ChatUser author;
  int current = id;
  if (id == kClientModeId) {
    author = ChatUser{session->id(), session->ffiModel().pi().username};
  } else if (ServerModel* server = mvServerModelOf(*session); server && server->clientById(id)) {
    auto client = server->clientById(id);
    if (surfaces_.windowOnTop) surfaces_.windowOnTop();
    const auto& tabs = server->tabController().state();
    const int selected = tabs.selectedIndex;
    const QString selectedKey = selected >= 0 && selected < static_cast<int>(tabs.tabs.size())
                                    ? tabs.tabs[static_cast<size_t>(selected)].key
                                    : QString();
    if (selectedKey != QString::number(id) && inputHasFocus()) {
      // The user is typing to someone else: mark the tab, keep the conversation.
      client->unreadChat->set(true);
      current = currentId_;
    } else {
      server->jumpTo(id);
    }
    author = ChatUser{client->peerId, client->name};
  } else {
    author = ChatUser{QString::number(id), QStringLiteral("Remote")};
  }
  ensureConversation(id, author)
      .insert(ChatMessage{bounded(text), author, QDateTime::currentDateTime()});
  currentId_ = current;
  emit changed();
}

void ChatModel::send(const ChatMessage& message) {
  if (message.text.isEmpty()) {
    emit changed();
    return;
  }
  bool translate = false;
  if (translator_ && core_.localOption) {
    try {
      translate = core_.localOption(QStringLiteral("mirvan-ai-translate")) == QLatin1String("Y");
    } catch (const std::exception&) {
      translate = false;
    }
  }
  // The conversation is the one shown when Send was pressed: the user may have
  // moved on to another client's tab by the time a translation returns.
  const int to = currentId_;
  if (!translate) {
    deliver(to, message, message.text);
    return;
  }
  QPointer<ChatModel> self(this);
  translator_(message.text, [self, to, message](const QString& outgoing) {
    if (!self) return;
    if (outgoing == message.text) {
      self->deliver(to, message, outgoing);
    } else {
      self->deliver(to, ChatMessage{outgoing, message.author, message.createdAt}, outgoing);
    }
  });
}

void ChatModel::deliver(int to, const ChatMessage& shown, const QString& outgoing) {
  auto it = messages_.find(to);
  if (it != messages_.end()) it->second.insert(shown);
  try {
    if (to == kClientModeId) {
      if (session_ && core_.sendSessionChat) core_.sendSessionChat(session_->id(), outgoing);
    } else if (core_.sendCmChat) {
      core_.sendCmChat(to, outgoing);
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << "sending a chat message failed: " + QString::fromUtf8(e.what());
  }
  emit changed();
}

void ChatModel::insertLocal(const ChatMessage& message) {
  auto it = messages_.find(currentId_);
  if (it != messages_.end()) it->second.insert(message);
  emit changed();
}

ChatUser ChatModel::currentUser() {
  auto it = messages_.find(currentId_);
  if (it == messages_.end()) {
    currentId_ = kClientModeId;
    return localUser();
  }
  return it->second.user;
}

void ChatModel::changeCurrentID(int id) {
  if (messages_.count(id)) {
    currentId_ = id;
    emit changed();
    return;
  }
  ServerModel* server = session_ ? mvServerModelOf(*session_) : nullptr;
  auto client = server ? server->clientById(id) : nullptr;
  if (!client) {
    qDebug() << "Failed to changeCurrentID,remote user doesn't exist";
    return;
  }
  ensureConversation(id, ChatUser{client->peerId, client->name});
  currentId_ = id;
  emit changed();
}

void ChatModel::showChatPage(int id) {
  if (inConnectionManager_) {
    if (!showCmChatPage_) toggleCMChatPage(id);
    return;
  }
  const bool shown = surfaces_.overlayShown && surfaces_.overlayShown();
  if (!shown) toggleChatOverlay();
}

void ChatModel::toggleChatOverlay() {
  const bool shown = surfaces_.overlayShown && surfaces_.overlayShown();
  if (shown) {
    hideChatWindowOverlay();
    return;
  }
  // No soft keyboard to ask for on this platform.
  if (session_) session_->invokeMethod(QStringLiteral("enable_soft_keyboard"), true);
  showChatWindowOverlay();
}

void ChatModel::showChatWindowOverlay() {
  if (surfaces_.overlayShown && surfaces_.overlayShown()) return;
  if (surfaces_.showOverlay) surfaces_.showOverlay();
}

void ChatModel::hideChatWindowOverlay() {
  if (surfaces_.overlayShown && surfaces_.overlayShown() && surfaces_.hideOverlay)
    surfaces_.hideOverlay();
}

void ChatModel::toggleCMChatPage(int id) {
  if (currentId_ != id) changeCurrentID(id);
  if (showCmChatPage_) {
    showCmChatPage_ = false;
    emit changed();
    if (surfaces_.fitWindowToChat) surfaces_.fitWindowToChat(false);
  } else {
    if (surfaces_.fitWindowToChat) surfaces_.fitWindowToChat(true);
    showCmChatPage_ = true;
    emit changed();
  }
}

void ChatModel::resetClientMode() {
  messages_[kClientModeId].clear();
  emit changed();
}

void ChatModel::close() {
  hideChatWindowOverlay();
  emit changed();
}

ChatModel* mvChatModelOf(const FFI& ffi) { return ffi.slotAs<ChatModel>(FFI::Slot::chat); }

void mvInstallChatModel() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  FFI::setSlotFactory(FFI::Slot::chat, [](FFI& ffi) -> std::unique_ptr<QObject> {
    QPointer<WindowEngine> engine(WindowEngine::current());
    ChatModel::Core core;
    core.sendSessionChat = [engine](const QString& key, const QString& text) {
      WindowEngine::Scope scope(engine);
      FRB::sessionSendChat(key, text);
    };
    core.sendCmChat = [engine](int id, const QString& text) {
      WindowEngine::Scope scope(engine);
      FRB::cmSendChat(id, text);
    };
    core.localOption = [engine](const QString& key) {
      WindowEngine::Scope scope(engine);
      return FRB::mainGetLocalOption(key);
    };
    auto model = std::make_unique<ChatModel>(&ffi, std::move(core));
    // Live translation with the window's AI stores, looked up when a message
    // goes out (the global session object is made before them); a window
    // without them sends what was typed.
    model->setTranslator([engine](const QString& text, std::function<void(QString)> done) {
      std::shared_ptr<MvAiStores> stores =
          engine ? engine->services().share<MvAiStores>() : nullptr;
      if (!stores) return done(text);
      WindowEngine::Scope scope(engine);
      translateText(*stores, text, liveTranslateTarget(stores->env()), std::move(done));
    });
    return model;
  });
  auto& svc = sessionServices();
  svc.chatReceive = [](FFI& ffi, int id, const QString& text) {
    if (ChatModel* chat = mvChatModelOf(ffi)) chat->receive(id, text);
  };
  svc.chatClose = [](FFI& ffi) {
    if (ChatModel* chat = mvChatModelOf(ffi)) chat->close();
  };
  svc.chatResetClientMode = [](FFI& ffi) {
    if (ChatModel* chat = mvChatModelOf(ffi)) chat->resetClientMode();
  };
}

}  // namespace mirvan
