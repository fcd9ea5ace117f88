# Writes OUTPUT, a C++ source whose ViewerPage() returns the bytes of INPUT.
file(READ "${INPUT}" page)
string(FIND "${page}" ")orvl_viewer\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from viewer.html by embed_page.cmake; edit viewer.html.\n"
  "#include \"analyzer/viewer_page.h\"\n\n"
  "namespace orvl::analyzer {\n\n"
  "namespace {\nconstexpr char kPage[] = R\"orvl_viewer(${page})orvl_viewer\";\n}  // namespace\n\n"
  "std::string_view ViewerPage() { return {kPage, sizeof kPage - 1}; }\n\n"
  "}  // namespace orvl::analyzer\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
