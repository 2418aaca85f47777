# Build settings of the model files: the expected SHA-256 digest of each file and the three
# download bases. They are cache variables so a release build pins the published digests
# without a source change; a digest left empty makes the program verify that file by size
# only (with a warning each time).
set(VORN_MODEL_SHA256_VISION "" CACHE STRING
  "SHA-256 of vision_model_int8.onnx, 64 hex digits (empty: verified by size only)")
set(VORN_MODEL_SHA256_TEXT "" CACHE STRING
  "SHA-256 of text_model_int8.onnx, 64 hex digits (empty: verified by size only)")
set(VORN_MODEL_SHA256_TOKENIZER "" CACHE STRING
  "SHA-256 of tokenizer.json, 64 hex digits (empty: verified by size only)")
set(VORN_MODEL_MIRRORS
  "https://hf-mirror.com;https://models-mirror.invalid/hf-models;https://huggingface.co"
  CACHE STRING "The three model download bases in the order tried (hub mirror; second mirror \
with the /hf-models prefix; the hub), without a trailing /")

foreach(digest VORN_MODEL_SHA256_VISION VORN_MODEL_SHA256_TEXT VORN_MODEL_SHA256_TOKENIZER)
  if(NOT "${${digest}}" STREQUAL "" AND NOT "${${digest}}" MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${digest} must be 64 hexadecimal digits or empty")
  endif()
  string(LENGTH "${${digest}}" digest_length)
  if(NOT digest_length EQUAL 0 AND NOT digest_length EQUAL 64)
    message(FATAL_ERROR "${digest} must be 64 hexadecimal digits or empty")
  endif()
endforeach()

list(LENGTH VORN_MODEL_MIRRORS mirror_count)
if(NOT mirror_count EQUAL 3)
  message(FATAL_ERROR "VORN_MODEL_MIRRORS must hold exactly three bases separated by ;")
endif()
list(GET VORN_MODEL_MIRRORS 0 VORN_MODEL_MIRROR_0)
list(GET VORN_MODEL_MIRRORS 1 VORN_MODEL_MIRROR_1)
list(GET VORN_MODEL_MIRRORS 2 VORN_MODEL_MIRROR_2)
foreach(base ${VORN_MODEL_MIRRORS})
  if(NOT base MATCHES "^https://[^/]+(/.*[^/])?$")
    message(FATAL_ERROR "model mirror ${base} must be an https base without a trailing /")
  endif()
endforeach()

# Only the one source that holds the table sees these, so changing a setting rebuilds one file.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/ai/model_files.cpp PROPERTIES
  COMPILE_DEFINITIONS "VORN_MODEL_SHA256_VISION=\"${VORN_MODEL_SHA256_VISION}\";\
VORN_MODEL_SHA256_TEXT=\"${VORN_MODEL_SHA256_TEXT}\";\
VORN_MODEL_SHA256_TOKENIZER=\"${VORN_MODEL_SHA256_TOKENIZER}\";\
VORN_MODEL_MIRROR_0=\"${VORN_MODEL_MIRROR_0}\";\
VORN_MODEL_MIRROR_1=\"${VORN_MODEL_MIRROR_1}\";\
VORN_MODEL_MIRROR_2=\"${VORN_MODEL_MIRROR_2}\"")
