// The C interface between the UI and the core library libmirvan.
//
// Every core function is exported as `wire_<core name>` (see core_api.def):
//   synchronous:  CoreValue* wire_x(args...)              result freed by mirvan_free_sync_result
//   asynchronous: void wire_x(int64_t reply_port, args...) one result posted to reply_port
//   streams:      the first argument after the reply port (if any) is the stream's port
//                 number as decimal text; items are posted to that port until action 2.
// Every result and stream item is a CoreValue array [action, payload]:
//   0 success, 1 error, 2 end of stream, 3 panic.
//
// Argument encodings: text, optional text (NULL when absent) and bytes travel in a
// wire_cst_list_prim_u_8_strict made by mirvan_new_list_prim_u_8_strict; lists of
// texts in a wire_cst_list_String made by mirvan_new_list_String. The core owns and
// frees every argument buffer it receives; the caller never frees one. bool crosses
// as 0/1, integers as int64_t, unsigned sizes as the low 64 bits in an int64_t,
// ConnType as its index (int32_t).
#ifndef MIRVAN_CORE_ABI_H
#define MIRVAN_CORE_ABI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Tags of the message value. They belong to the UI runtime; the core only builds
// values with them.
typedef enum MvCoreValueType {
  MV_CV_NULL = 0,
  MV_CV_BOOL = 1,
  MV_CV_INT32 = 2,
  MV_CV_INT64 = 3,
  MV_CV_DOUBLE = 4,
  MV_CV_STRING = 5,  // NUL-terminated UTF-8
  MV_CV_ARRAY = 6,
  MV_CV_TYPED_DATA = 7,
  MV_CV_EXTERNAL_TYPED_DATA = 8,
} MvCoreValueType;

typedef enum MvTypedDataType {
  MV_TD_UINT8 = 0,
  MV_TD_INT32 = 1,
  MV_TD_INT64 = 2,
  MV_TD_FLOAT64 = 3,
} MvTypedDataType;

typedef void (*MvReleaseCallback)(void* release_context, void* peer);

typedef struct CoreValue {
  int32_t type;  // MvCoreValueType
  union {
    bool as_bool;
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    char* as_string;
    struct {
      intptr_t length;
      struct CoreValue** values;
    } as_array;
    struct {
      int32_t type;     // MvTypedDataType
      intptr_t length;  // in elements
      const uint8_t* values;
    } as_typed_data;
    struct {
      int32_t type;     // MvTypedDataType
      intptr_t length;  // in elements
      uint8_t* data;
      void* peer;
      MvReleaseCallback callback;  // called once the receiver has taken its copy
    } as_external_typed_data;
  } value;
} CoreValue;

typedef struct wire_cst_list_prim_u_8_strict {
  uint8_t* ptr;
  int32_t len;
} wire_cst_list_prim_u_8_strict;

typedef struct wire_cst_list_String {
  wire_cst_list_prim_u_8_strict** ptr;
  int32_t len;
} wire_cst_list_String;

// The UI runtime's post function: delivers `message` to `port`. The runtime copies
// what it needs before returning; the caller keeps ownership of `message`.
// Returns false when the port is closed or unknown.
typedef bool (*MvPostCObjectFn)(int64_t port, CoreValue* message);

// The UI runtime's native API table handed to mirvan_init_runtime_api.
typedef struct MvRuntimeApi {
  int32_t major;
  int32_t minor;
  MvPostCObjectFn post;
} MvRuntimeApi;

typedef void (*MvShutdownCallback)(void* unused);

// Run-time helper exports (names as looked up by the bindings).
#define MV_EXPORT_CONTENT_HASH "mirvan_get_content_hash"
#define MV_EXPORT_STORE_POST_FN "mirvan_store_post_cobject"
#define MV_EXPORT_INIT_RUNTIME_API "mirvan_init_runtime_api"
#define MV_EXPORT_SHUTDOWN_CALLBACK "mirvan_get_shutdown_callback"
#define MV_EXPORT_FREE_SYNC_RESULT "mirvan_free_sync_result"
#define MV_EXPORT_NEW_BYTES "mirvan_new_list_prim_u_8_strict"
#define MV_EXPORT_NEW_STRING_LIST "mirvan_new_list_String"
#define MV_EXPORT_TRANSLATE "translate"
#define MV_EXPORT_PREFIX "wire_"

typedef int32_t (*MvContentHashFn)(void);
typedef void (*MvStorePostFn)(MvPostCObjectFn post);
typedef intptr_t (*MvInitRuntimeApiFn)(void* api);
typedef MvShutdownCallback (*MvGetShutdownCallbackFn)(void);
typedef void (*MvFreeSyncResultFn)(CoreValue* result);
typedef wire_cst_list_prim_u_8_strict* (*MvNewBytesFn)(int32_t len);
typedef wire_cst_list_String* (*MvNewStringListFn)(int32_t len);
// Returns a malloc'ed NUL-terminated UTF-8 text; the caller frees it with free().
typedef char* (*MvTranslateFn)(const char* text, const char* locale);

// The privileged settings entry point: takes a file path or "-" (standard input)
// and answers a process exit code.
#define MV_EXPORT_SET_OPTIONS_MAIN "mirvan_set_options_main"
typedef int32_t (*MvSetOptionsMainFn)(const char* path);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MIRVAN_CORE_ABI_H
