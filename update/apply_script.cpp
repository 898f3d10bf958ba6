#include "apply_script.h"

namespace mirvan::update {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string apply_script(const ApplySteps& steps) {
  std::string s;
  s += "set -eu\n";
  s += "archive=$1\n";
  s += "dest=$2\n";
  s += "say() { printf '%s\\n' \"$1\" >&2; }\n";
  s += "umask 077\n";
  s += "stage=$(mktemp -d " + shell_quote(kStagePattern) +
       ") || { say 'could not create the stage directory'; exit 1; }\n";
  s += "trap 'rm -rf \"$stage\"' EXIT\n";
  s += "chmod 700 \"$stage\"\n";
  s += "if ! { " + steps.unpack + "; }; then say 'could not unpack the archive'; exit 1; fi\n";
  s += "src=$(find \"$stage/unpacked\" -maxdepth 2 -type d -name '*.app' | head -n 1)\n";
  s += "if ! test -n \"$src\"; then say 'no .app bundle within two levels of the archive'; "
       "exit 1; fi\n";
  s += "if ! { " + steps.verify +
       "; }; then say 'the new bundle did not verify; nothing was changed'; exit 1; fi\n";
  s += "rm -rf \"$dest.bak\" || { say \"could not remove $dest.bak; nothing was changed\"; "
       "exit 1; }\n";
  s += "had_old=0\n";
  s += "if [ -e \"$dest\" ] || [ -L \"$dest\" ]; then\n";
  s += "  mv \"$dest\" \"$dest.bak\" || { say \"could not move $dest aside; nothing was "
       "changed\"; exit 1; }\n";
  s += "  had_old=1\n";
  s += "fi\n";
  s += "if ! { " + steps.copy + "; }; then\n";
  s += "  rm -rf \"$dest\" || true\n";
  s += "  if [ \"$had_old\" = 0 ]; then say 'copying the new bundle failed; there was no old "
       "bundle to put back'\n";
  // Never move the old bundle into what is left of a half-removed copy.
  s += "  elif [ ! -e \"$dest\" ] && [ ! -L \"$dest\" ] && mv \"$dest.bak\" \"$dest\"; then say "
       "'copying the new bundle failed; the old "
       "bundle was put back'\n";
  s += "  else say \"copying the new bundle failed and the old bundle could not be put back; it "
       "is at $dest.bak\"; fi\n";
  s += "  exit 1\n";
  s += "fi\n";
  return s;
}

}  // namespace mirvan::update
