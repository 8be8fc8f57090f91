# Unity builds for the sanitizer and fuzz builds.
#
# Parsing the same standard, Qt and GoogleTest headers again for every
# source file is most of a Debug build's time. With VNK_UNITY_BUILD (on in
# the ci, tsan and fuzz presets) each library and test program compiles its
# sources in batches, one translation unit per batch. The release build
# stays one unit per file, as the debugger and the profiler see it.
#
# A batch puts several files' file-local names (anonymous namespaces,
# statics, using-directives) into one unit. A file whose local names clash
# with another file's of the same target is listed below and compiled on
# its own; a new clash shows as a "redefinition" or "ambiguous" error in a
# Unity/unity_N_cxx.cxx unit, and the file goes here (or its local name gets
# a more specific one).
option(VNK_UNITY_BUILD "Compile libraries and test programs in batches of sources" OFF)
set(VNK_UNITY_BATCH_SIZE 16 CACHE STRING "Source files in one unity batch")

if(VNK_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VNK_UNITY_BATCH_SIZE})
endif()

# Files compiled on their own, relative to the project's root.
set(VNK_UNITY_OWN_UNIT
  concentrator/field_protocols/sarvo_master.cpp
  legacy/devices/rtu_module_csv.cpp
  setup/front_end/debug_window.cpp
  setup/front_end/object_columns.cpp
  setup/front_end/object_grid_binding.cpp
  setup/front_end/object_tables.cpp
  setup/front_end/port_table.cpp
  tests/app/operator/device_state_model_test.cpp
  tests/app/operator/iec_objects_model_test.cpp
  tests/app/operator/sarvo_events_model_test.cpp
  tests/app/operator/sarvo_objects_model_test.cpp
  tests/app/operator/upper_channels_model_test.cpp
  tests/concentrator/field_protocols/courier_frames_test.cpp
  tests/concentrator/iec_master/iec103_decoder_test.cpp
  tests/concentrator/upper_channels/sarvo_slave_thread_test.cpp
  tests/concentrator/upper_channels/server_messages_test.cpp
  tests/legacy/formula/qb1_register_image_test.cpp
  tests/platform/number_text_test.cpp
  tests/setup/device_link/firmware_window_test.cpp
  tests/setup/formats/device_xml_writer_test.cpp
  tests/setup/front_end/device_table_test.cpp
  tests/setup/linux_config/firewall_test.cpp
  tests/setup/linux_config/ipsec_test.cpp
  tests/setup/model/setup_utils_test.cpp
)

# Marks the listed files of every target below `dir`. Runs once every
# target exists: a source file property belongs to the directory that
# made the target.
function(vnk_apply_unity_exceptions dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    if(NOT sources)
      continue()
    endif()
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE absolute)
      cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
      if(relative IN_LIST VNK_UNITY_OWN_UNIT)
        set_source_files_properties("${absolute}" DIRECTORY "${source_dir}"
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vnk_apply_unity_exceptions("${subdir}")
  endforeach()
endfunction()
