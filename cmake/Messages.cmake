# Generated message classes for the paired-device messages.
#
#   wrist_generate_messages(<target> PROTOS a.proto [b.proto ...] [LIBS <targets>] [ASSERT_REQUIRED])
#
# Runs protoc with the protoc-gen-wristmsg plug-in over proto2 schema files and builds the
# generated classes into the static library <target>, which links platform_pb. Each
# "<dir>/<Name>.proto" of the source tree yields "<dir>/<Name>.msg.h", included by that path.
# LIBS names the message libraries of imported schemas. ASSERT_REQUIRED makes writers stop the
# process on an absent required text, bytes or message field instead of writing an empty one.
function(wrist_generate_messages target)
  cmake_parse_arguments(M "ASSERT_REQUIRED" "" "PROTOS;LIBS" ${ARGN})
  set(out_dir "${CMAKE_BINARY_DIR}/generated")
  set(plugin_out "${out_dir}")
  if(M_ASSERT_REQUIRED)
    set(plugin_out "assert_required:${out_dir}")
  endif()
  set(sources)
  foreach(proto IN LISTS M_PROTOS)
    get_filename_component(abs "${proto}" ABSOLUTE)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
    string(REGEX REPLACE "\\.proto$" "" stem "${rel}")
    set(header "${out_dir}/${stem}.msg.h")
    set(source "${out_dir}/${stem}.msg.cpp")
    # protoc's depfile names the outputs in sorted order (the .cpp first); ninja checks the
    # depfile against the first output, so the outputs are listed in that order too.
    add_custom_command(
      OUTPUT "${source}" "${header}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
      COMMAND protobuf::protoc
        "--plugin=protoc-gen-wristmsg=$<TARGET_FILE:protoc-gen-wristmsg>"
        "--wristmsg_out=${plugin_out}"
        "--dependency_out=${source}.d"
        -I "${CMAKE_SOURCE_DIR}" "${abs}"
      DEPENDS "${abs}" protoc-gen-wristmsg
      DEPFILE "${source}.d"
      COMMENT "Generating message classes from ${rel}"
      VERBATIM)
    list(APPEND sources "${source}")
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${out_dir}")
  target_link_libraries(${target} PUBLIC platform_pb ${M_LIBS})
endfunction()
