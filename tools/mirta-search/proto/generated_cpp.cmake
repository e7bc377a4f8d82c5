# Builds `mirta_search_pb`: the protobuf library's own C++ classes for mirta_search.proto.
# Only tests and benchmarks link it, to compare the hand-written codec against it; the
# service binary never does. Included by tests/ and bench/; defines the target once.
if(NOT TARGET mirta_search_pb)
  find_program(MIRTA_PROTOC protoc REQUIRED)
  pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
  set(_proto_dir ${CMAKE_SOURCE_DIR}/tools/mirta-search/proto)
  set(_pb_dir ${CMAKE_BINARY_DIR}/generated/pb)
  add_custom_command(
    OUTPUT ${_pb_dir}/mirta_search.pb.cc ${_pb_dir}/mirta_search.pb.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pb_dir}
    COMMAND ${MIRTA_PROTOC} -I${_proto_dir} --cpp_out=${_pb_dir} ${_proto_dir}/mirta_search.proto
    DEPENDS ${_proto_dir}/mirta_search.proto
    COMMENT "protoc --cpp_out mirta_search.proto")
  add_library(mirta_search_pb STATIC ${_pb_dir}/mirta_search.pb.cc)
  target_include_directories(mirta_search_pb SYSTEM PUBLIC ${_pb_dir})
  target_link_libraries(mirta_search_pb PUBLIC PkgConfig::PROTOBUF)
  target_compile_options(mirta_search_pb PRIVATE -w)
endif()
