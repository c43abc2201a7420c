# ONNX Runtime as unpacked by scripts/setup-onnxruntime: an imported shared library whose folder
# goes into the rpath of everything that links it, so the program runs from the build tree.
set(TARVO_ORT_DIR ${PROJECT_SOURCE_DIR}/third_party/onnxruntime)
if(EXISTS ${TARVO_ORT_DIR}/include/onnxruntime_cxx_api.h AND EXISTS ${TARVO_ORT_DIR}/lib/libonnxruntime.so)
  if(NOT TARGET onnxruntime::onnxruntime)
    add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
    set_target_properties(onnxruntime::onnxruntime PROPERTIES
      IMPORTED_LOCATION ${TARVO_ORT_DIR}/lib/libonnxruntime.so
      IMPORTED_SONAME libonnxruntime.so.1
      INTERFACE_INCLUDE_DIRECTORIES ${TARVO_ORT_DIR}/include
      INTERFACE_COMPILE_DEFINITIONS TARVO_HAVE_ONNXRUNTIME=1
      INTERFACE_LINK_OPTIONS "LINKER:-rpath,${TARVO_ORT_DIR}/lib")
  endif()
else()
  message(WARNING "ONNX Runtime not found in ${TARVO_ORT_DIR}; run scripts/setup-onnxruntime")
endif()
