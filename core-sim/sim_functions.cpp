// What the simulated core does for the main_, cm_, updater_ and other functions.
// Deterministic: the same calls give the same answers, so demos and tests can
// rely on them. Test controls (sim_controls.cpp) change answers where needed.
#include <chrono>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "controller_sim.h"
#include "sim_call.h"
#include "session_sim.h"
#include "sim_options.h"
#include "sim_privileged.h"
#include "sim_state.h"
#include "sim_world.h"

namespace mirvan::sim {
namespace {

using core::FnId;
using nlohmann::json;

Reply textReply(const std::string& s) { return Reply::ok(cvStr(s)); }
Reply boolean(bool b) { return Reply::ok(cvBool(b)); }

// The answer of a checked setter: its scripted code, or success ("").
std::string checkedCode(const Call& c) { return resultCodeFor(c.name).value_or(""); }

// A core option, or the value the scenario sets for this run.
std::string coreOption(const std::string& key) {
  return scenarioCoreOption(key).value_or(getOption(Store::Core, key));
}

// A remembered password: one saved at a login with "remember", or the scenario's
// until the user forgets it (the next connection then asks).
bool passwordRemembered(const std::string& peer) {
  if (!getPeerOption(peer, "password-remembered").empty()) return true;
  return sessionPasswordRemembered(peer);
}

}  // namespace

Reply handleCoreCall(const Call& c) {
  const Args& a = c.args;
  switch (c.id) {
    // ---- identity and environment -------------------------------------------
    case FnId::main_get_my_id:
      return textReply(world().myId(identity().id));
    case FnId::main_get_uuid:
      return textReply(identity().uuid);
    case FnId::main_get_version:
      return textReply(identity().version);
    case FnId::main_get_permanent_password:
      return textReply(identity().permanentPassword);
    case FnId::main_get_temporary_password:
      return textReply(identity().temporaryPassword);
    case FnId::main_update_temporary_password:
      rotateTemporaryPassword();
      return Reply::unit();
    case FnId::main_set_permanent_password:
      setIdentityField("permanent_password", a.str(0));
      return Reply::unit();
    case FnId::main_device_id:
    case FnId::main_device_name:
    case FnId::main_change_language:
    case FnId::main_start_service:
      world().note(c.name, a.str(0));
      return Reply::unit();
    case FnId::main_set_home_dir:
      world().setHomeDir(a.str(0));
      return Reply::unit();
    case FnId::main_get_home_dir:
      return textReply(world().homeDir());
    case FnId::main_init:
      world().setDocumentsDir(a.str(0));
      return Reply::unit();
    case FnId::main_default_video_save_directory:
      return textReply(world().documentsDir().empty() ? world().homeDir()
                                                      : world().documentsDir() + "/Mirvan");
    case FnId::main_get_rendezvous_server: {
      std::string s = getOption(Store::Core, "custom-rendezvous-server");
      return textReply(s.empty() ? "rs.mirvan.example:21116" : s);
    }
    case FnId::main_is_using_public_server:
      return boolean(getOption(Store::Core, "custom-rendezvous-server").empty());
    case FnId::main_get_online_statue:
      return Reply::ok(cvI64(world().onlineStatus()));
    case FnId::main_get_site_url:
      return textReply(coreOption("api-server"));
    case FnId::main_has_hwcodec:
      return boolean(world().hasHwcodec());
    case FnId::main_is_can_screen_recording:
    case FnId::main_is_process_trusted:
      return boolean(world().permissionGranted(c.name));
    case FnId::main_is_quick_mode:
      return boolean(world().quickMode());

    // ---- options ---------------------------------------------------------------
    case FnId::main_get_option:
      world().myId(identity().id);  // a replacement due by now writes replaced-id
      return textReply(coreOption(a.str(0)));
    case FnId::main_set_option:
      setOption(Store::Core, a.str(0), a.str(1));
      return Reply::unit();
    case FnId::main_get_local_option:
      return textReply(getOption(Store::Local, a.str(0)));
    case FnId::main_set_local_option:
      setOption(Store::Local, a.str(0), a.str(1));
      return Reply::unit();
    case FnId::main_get_peer_option_sync:
      return textReply(getPeerOption(a.str(0), a.str(1)));
    case FnId::main_set_peer_option:
      setPeerOption(a.str(0), a.str(1), a.str(2));
      // From now on the peer's records carry the names the user saved, also empty ones.
      if (a.str(1) == "alias" || a.str(1) == "tags") setPeerValue(a.str(0), "names_saved", true);
      return Reply::unit();
    case FnId::main_get_peer:
      return textReply(peerJson(a.str(0)));
    // A scripted code stands for the administrator prompt's outcome; without one
    // the change goes through the bundled settings helper.
    case FnId::main_set_option_checked: {
      if (auto scripted = resultCodeFor(c.name)) return textReply(*scripted);
      return textReply(applyThroughHelper({{a.str(0), a.str(1)}}));
    }
    case FnId::main_set_options_checked: {
      if (auto scripted = resultCodeFor(c.name)) return textReply(*scripted);
      const auto& keys = a.strList(0);
      const auto& values = a.strList(1);
      std::vector<std::pair<std::string, std::string>> pairs;
      for (size_t i = 0; i < keys.size(); ++i)
        pairs.emplace_back(keys[i], i < values.size() ? values[i] : std::string());
      return textReply(applyThroughHelper(pairs));
    }
    case FnId::main_set_permanent_password_checked: {
      std::string code = checkedCode(c);
      if (code.empty()) setIdentityField("permanent_password", a.str(0));
      return textReply(code);
    }
    // The method goes through the helper; the password stays in this process.
    case FnId::main_set_permanent_password_with_method_checked: {
      if (auto scripted = resultCodeFor(c.name)) return textReply(*scripted);
      std::string code = applyThroughHelper({{"verification-method", a.str(1)}});
      if (code.empty()) setIdentityField("permanent_password", a.str(0));
      return textReply(code);
    }
    case FnId::main_get_access_token:
      return textReply(getOption(Store::Core, "access_token"));
    case FnId::main_set_access_token: {
      setOption(Store::Core, "access_token", a.str(0));
      // The core loads the account's permissions whenever the token changes.
      const std::string permissions = a.str(0).empty() ? "[]" : world().accountPermissionsJson();
      emitGlobalEvent("", json{{"name", "load_permissions"}, {"permissions", permissions}}.dump());
      return Reply::unit();
    }

    // ---- peers -------------------------------------------------------------------
    case FnId::main_get_fav:
      return Reply::ok(cvStrList(world().favourites()));
    case FnId::main_store_fav:
      setList("fav", a.strList(0));
      return Reply::unit();
    case FnId::main_load_fav_peers:
      emitGlobalEvent("", world().peersEventJson("load_fav_peers", world().favourites()));
      return Reply::unit();
    case FnId::main_load_recent_peers:
      emitGlobalEvent("", world().peersEventJson("load_recent_peers", world().recentPeers()));
      return Reply::unit();
    case FnId::main_get_last_remote_id: {
      auto recent = world().recentPeers();
      return textReply(recent.empty() ? std::string() : recent.front());
    }
    case FnId::main_get_lan_peers:
      return textReply(world().lanPeersJson());
    case FnId::main_peer_has_password:
      return boolean(passwordRemembered(a.str(0)));
    case FnId::main_forget_password:
      setPeerOption(a.str(0), "password-remembered", "");
      forgetSessionPassword(a.str(0));
      return Reply::unit();
    case FnId::main_wol:
      world().note(c.name, a.str(0));
      return Reply::unit();
    case FnId::get_online_ids:
      return Reply::ok(cvStrList(world().onlineIds()));
    case FnId::query_onlines: {
      std::string recent;
      std::string favourites;
      const auto delay = world().queryOnlines(a.strList(0), &recent, &favourites);
      emitGlobalEvent("", recent, delay);
      emitGlobalEvent("", favourites, delay);
      return Reply::unit();
    }

    // ---- two-factor and fleet ---------------------------------------------------
    case FnId::main_tfa_state:
      return textReply(resultCodeFor(c.name).value_or(world().tfaState()));
    case FnId::main_tfa_can_change:
    case FnId::main_tfa_prepare:
      return textReply(checkedCode(c));
    case FnId::main_tfa_change_allowed:
      return textReply(resultCodeFor(c.name).value_or(std::to_string(world().nextTfaEpoch())));
    case FnId::main_tfa_new_setup:
      return textReply(world().newTfaSetup(identity().id));
    case FnId::main_tfa_enable: {
      if (auto scripted = resultCodeFor(c.name)) return textReply(*scripted);
      return textReply(world().enableTfa(a.str(0), a.str(1), a.str(2),
                                         static_cast<int64_t>(std::time(nullptr))));
    }
    case FnId::main_tfa_disable: {
      std::string code = checkedCode(c);
      if (code.empty()) world().setTfaState("off");
      return textReply(code);
    }
    case FnId::main_fleet_status:
      return textReply(world().fleetStatusJson());
    case FnId::main_fleet_leave: {
      auto code = resultCodeFor(c.name);
      if (!code) {
        world().leaveFleet();
        return textReply(R"({"ok":true})");
      }
      return textReply(json{{"ok", false}, {"error", *code}}.dump());
    }

    // ---- connection manager ----------------------------------------------------------
    case FnId::cm_get_clients_state:
    case FnId::cm_get_clients_length:
    case FnId::cm_check_clients_length:
    case FnId::cm_login_res:
    case FnId::cm_close_connection:
    case FnId::cm_remove_disconnected_connection:
    case FnId::cm_switch_permission:
    case FnId::cm_send_chat:
    case FnId::cm_check_click_time:
    case FnId::cm_get_click_time:
      return handleCmCall(c);
    case FnId::close_incoming_voice_call:
    case FnId::start_audio_service:
    case FnId::host_stop_system_key_propagate:
      world().note(c.name, "");
      return Reply::unit();

    // ---- updater -------------------------------------------------------------------
    case FnId::updater_check:
      world().updaterCheck(a.str(0));
      return Reply::unit();
    case FnId::updater_state:
      return textReply(world().updaterStateJson());
    case FnId::updater_apply_and_restart:
      world().updaterApply();
      return Reply::unit();
    case FnId::updater_get_auto_download:
      return boolean(getOption(Store::Core, "enable-auto-update") != "N");
    case FnId::updater_set_auto_download:
      setOption(Store::Core, "enable-auto-update", a.boolean(0) ? "" : "N");
      return Reply::unit();

    // ---- others --------------------------------------------------------------------
    case FnId::config_get_roots_der: {
      std::vector<CvPtr> roots;
      for (const auto& der : rootsDer()) roots.push_back(cvBytes(der));
      return Reply::ok(cvArray(std::move(roots)));
    }
    case FnId::get_double_click_time:
      return Reply::ok(cvI32(500));
    case FnId::start_global_event_stream: {
      // Arguments: the stream's port (as text), then the application kind.
      int64_t port = 0;
      try {
        port = std::stoll(a.str(0));
      } catch (...) {
        return Reply::error("invalid stream port");
      }
      openGlobalStream(a.str(1), port);
      controllersOnGlobalStream(a.str(1));
      return Reply::unit();
    }
    default:
      return Reply::ok(c.defaultPayload());
  }
}

}  // namespace mirvan::sim
