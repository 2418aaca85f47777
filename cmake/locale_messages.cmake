# Generates frontend/locales/messages.js from the two language files, in script mode:
#   cmake -DLOCALES_DIR=<frontend/locales> -DOUTPUT=<messages.js> -P locale_messages.cmake
#
# The page imports its texts as a module so that they are there as soon as it loads, without a
# fetch; the JSON files stay the one place where texts are edited. The build fails when a file
# is not valid JSON, holds a non-text leaf, or when the two languages do not have the same keys,
# because a key missing in one language would show the bare key to its users.

# Appends to out_var the dotted path of every leaf below the JSON object `json` at `prefix`.
function(vorn_locale_keys json prefix out_var)
  set(keys "")
  string(JSON count LENGTH "${json}")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name MEMBER "${json}" ${i})
      string(JSON type TYPE "${json}" "${name}")
      string(JSON child GET "${json}" "${name}")
      if(type STREQUAL "OBJECT")
        vorn_locale_keys("${child}" "${prefix}${name}." child_keys)
        list(APPEND keys ${child_keys})
      elseif(type STREQUAL "STRING")
        list(APPEND keys "${prefix}${name}")
      else()
        message(FATAL_ERROR "locale text ${prefix}${name} is not a string (${type})")
      endif()
    endforeach()
  endif()
  set(${out_var} "${keys}" PARENT_SCOPE)
endfunction()

# The page's module lists Chinese first, as the language table always has.
set(languages zh-CN en-US)
# Built as one string, not a CMake list: a ";" inside a text would split a list element.
set(body "")
foreach(lang IN LISTS languages)
  file(READ "${LOCALES_DIR}/${lang}.json" text)
  string(JSON type ERROR_VARIABLE parse_error TYPE "${text}")
  if(parse_error OR NOT type STREQUAL "OBJECT")
    message(FATAL_ERROR "${LOCALES_DIR}/${lang}.json is not a JSON object: ${parse_error}")
  endif()
  vorn_locale_keys("${text}" "" keys_${lang})
  string(STRIP "${text}" text)
  if(NOT body STREQUAL "")
    string(APPEND body ",\n")
  endif()
  string(APPEND body "\"${lang}\": ${text}")
endforeach()

set(only_zh ${keys_zh-CN})
list(REMOVE_ITEM only_zh ${keys_en-US})
set(only_en ${keys_en-US})
list(REMOVE_ITEM only_en ${keys_zh-CN})
if(only_zh OR only_en)
  message(FATAL_ERROR "the language files differ in keys: only in zh-CN: ${only_zh}; "
    "only in en-US: ${only_en}")
endif()

# A JSON text is a valid JavaScript expression, so the trees are taken over byte for byte.
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from en-US.json and zh-CN.json; edit those files instead.\n"
  "export const MESSAGES = {\n${body}\n};\n")
# Rewriting an unchanged file would re-embed the interface on every build.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
