#include "sim_value.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace mirvan::sim {

void CoreValueDeleter::operator()(CoreValue* v) const { freeCoreValue(v); }

void freeCoreValue(CoreValue* v) {
  if (v == nullptr) return;
  switch (v->type) {
    case MV_CV_STRING:
      std::free(v->value.as_string);
      break;
    case MV_CV_ARRAY:
      for (intptr_t i = 0; i < v->value.as_array.length; ++i) freeCoreValue(v->value.as_array.values[i]);
      std::free(v->value.as_array.values);
      break;
    case MV_CV_TYPED_DATA:
      std::free(const_cast<uint8_t*>(v->value.as_typed_data.values));
      break;
    default:
      break;
  }
  std::free(v);
}

namespace {
CvPtr make(int32_t type) {
  auto* v = static_cast<CoreValue*>(std::calloc(1, sizeof(CoreValue)));
  if (v == nullptr) throw std::bad_alloc();
  v->type = type;
  return CvPtr(v);
}
}  // namespace

CvPtr cvNull() { return make(MV_CV_NULL); }
CvPtr cvBool(bool b) {
  auto v = make(MV_CV_BOOL);
  v->value.as_bool = b;
  return v;
}
CvPtr cvI32(int32_t i) {
  auto v = make(MV_CV_INT32);
  v->value.as_int32 = i;
  return v;
}
CvPtr cvI64(int64_t i) {
  auto v = make(MV_CV_INT64);
  v->value.as_int64 = i;
  return v;
}
CvPtr cvF64(double d) {
  auto v = make(MV_CV_DOUBLE);
  v->value.as_double = d;
  return v;
}
CvPtr cvStr(const std::string& s) {
  auto v = make(MV_CV_STRING);
  v->value.as_string = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(v->value.as_string, s.data(), s.size());
  v->value.as_string[s.size()] = '\0';
  return v;
}
CvPtr cvBytes(const std::vector<uint8_t>& bytes) {
  auto v = make(MV_CV_TYPED_DATA);
  v->value.as_typed_data.type = MV_TD_UINT8;
  v->value.as_typed_data.length = static_cast<intptr_t>(bytes.size());
  auto* data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  v->value.as_typed_data.values = data;
  return v;
}
CvPtr cvArray(std::vector<CvPtr> items) {
  auto v = make(MV_CV_ARRAY);
  v->value.as_array.length = static_cast<intptr_t>(items.size());
  v->value.as_array.values =
      static_cast<CoreValue**>(std::calloc(items.empty() ? 1 : items.size(), sizeof(CoreValue*)));
  for (size_t i = 0; i < items.size(); ++i) v->value.as_array.values[i] = items[i].release();
  return v;
}
CvPtr cvStrList(const std::vector<std::string>& items) {
  std::vector<CvPtr> out;
  for (const auto& s : items) out.push_back(cvStr(s));
  return cvArray(std::move(out));
}
CvPtr cvI32List(const std::vector<int32_t>& items) {
  std::vector<CvPtr> out;
  for (int32_t i : items) out.push_back(cvI32(i));
  return cvArray(std::move(out));
}

CoreValue* toMessage(Reply reply) {
  std::vector<CvPtr> items;
  items.push_back(cvI32(reply.action));
  items.push_back(reply.payload ? std::move(reply.payload) : cvNull());
  return cvArray(std::move(items)).release();
}

const std::string& Args::str(size_t i) const {
  static const std::string kEmpty;
  if (i >= values.size()) return kEmpty;
  if (auto* s = std::get_if<std::string>(&values[i])) return *s;
  return kEmpty;
}
std::optional<std::string> Args::optStr(size_t i) const {
  if (i >= values.size()) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&values[i])) return *s;
  return std::nullopt;
}
bool Args::boolean(size_t i) const {
  if (i >= values.size()) return false;
  if (auto* b = std::get_if<bool>(&values[i])) return *b;
  return false;
}
int64_t Args::integer(size_t i) const {
  if (i >= values.size()) return 0;
  if (auto* n = std::get_if<int64_t>(&values[i])) return *n;
  return 0;
}
const std::vector<std::string>& Args::strList(size_t i) const {
  static const std::vector<std::string> kEmpty;
  if (i >= values.size()) return kEmpty;
  if (auto* l = std::get_if<std::vector<std::string>>(&values[i])) return *l;
  return kEmpty;
}

wire_cst_list_prim_u_8_strict* newBytes(int32_t len) {
  if (len < 0) len = 0;
  auto* b = static_cast<wire_cst_list_prim_u_8_strict*>(std::malloc(sizeof(wire_cst_list_prim_u_8_strict)));
  b->ptr = static_cast<uint8_t*>(std::malloc(len == 0 ? 1 : static_cast<size_t>(len)));
  b->len = len;
  return b;
}

wire_cst_list_String* newStringList(int32_t len) {
  if (len < 0) len = 0;
  auto* l = static_cast<wire_cst_list_String*>(std::malloc(sizeof(wire_cst_list_String)));
  l->ptr = static_cast<wire_cst_list_prim_u_8_strict**>(
      std::calloc(len == 0 ? 1 : static_cast<size_t>(len), sizeof(wire_cst_list_prim_u_8_strict*)));
  l->len = len;
  return l;
}

std::string takeBytes(wire_cst_list_prim_u_8_strict* buf) {
  if (buf == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(buf->ptr), static_cast<size_t>(buf->len));
  std::free(buf->ptr);
  std::free(buf);
  return out;
}

std::vector<std::string> takeStringList(wire_cst_list_String* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (int32_t i = 0; i < list->len; ++i) out.push_back(takeBytes(list->ptr[i]));
  std::free(list->ptr);
  std::free(list);
  return out;
}

}  // namespace mirvan::sim
