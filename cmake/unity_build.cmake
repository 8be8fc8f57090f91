# Unity builds for the sanitizer and fuzz builds.
#
# Parsing the same standard, Qt and GoogleTest headers again for every
# source file is most of a Debug build's time. With VNK_UNITY_BUILD (on in
# the ci, tsan and fuzz presets) each library and test program compiles its
# sources in batches, one translation unit per batch. The release build
# stays one unit per file, as the debugger and the profiler see it.
#
# A batch puts several files' file-local names (anonymous namespaces,
# statics, using-directives) into one unit; a clash shows as a
# "redefinition" or "ambiguous" error in a Unity/unity_N_cxx.cxx unit. A
# constant or helper written again in another file is the same one: it
# gets one definition where it belongs, and both files use that. Only a
# file whose local name means something else than another file's of the
# same target (a test's table of cases, a grid's field alias) is listed
# below and compiled on its own, with the name and the file it meets.
option(VNK_UNITY_BUILD "Compile libraries and test programs in batches of sources" OFF)
set(VNK_UNITY_BATCH_SIZE 16 CACHE STRING "Source files in one unity batch")

if(VNK_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VNK_UNITY_BATCH_SIZE})
endif()

# Files compiled on their own, relative to the project's root.
set(VNK_UNITY_OWN_UNIT
  # Its using-directive for conc::sarvo meets modbus_master.cpp's for
  # conc::modbus: Request and Answer_Fault are in both namespaces.
  concentrator/field_protocols/sarvo_master.cpp
  # Common_Section is "#Common, com_conf.db" here, "[Common]" in
  # converter_backup_file.cpp: each among its own file's section names.
  legacy/devices/rtu_module_csv.cpp
  # Slot() holds the debug window here, the template maker's form in
  # template_maker.cpp.
  setup/front_end/debug_window.cpp
  # F is each grid's own field enum: TDeviceField in device_table.cpp,
  # TPortField in port_table.cpp, TGWObjectFields in the object grid's
  # files. device_table.cpp's List (items by value), Rows and Whole
  # shorthand meet object_columns.cpp's and port_table.cpp's too.
  setup/front_end/object_columns.cpp
  setup/front_end/object_grid_binding.cpp
  setup/front_end/object_tables.cpp
  setup/front_end/port_table.cpp
  # M is each test's own model (control_window_model_test.cpp's is
  # TControlWindowModel).
  tests/app/operator/device_state_model_test.cpp
  tests/app/operator/iec_objects_model_test.cpp
  tests/app/operator/sarvo_events_model_test.cpp
  tests/app/operator/sarvo_objects_model_test.cpp
  tests/app/operator/upper_channels_model_test.cpp
  # Answer_Case: another table of cases in board_frames_test.cpp.
  tests/concentrator/field_protocols/courier_frames_test.cpp
  # TypeCase: another table of cases in asdu_decoder_test.cpp.
  tests/concentrator/iec_master/iec103_decoder_test.cpp
  # Upper is upper channel 2 here, 1 in sarvo_master_slave_test.cpp.
  tests/concentrator/upper_channels/sarvo_slave_thread_test.cpp
  # T is a time tag here, TObjectType in server_dispatch_test.cpp.
  tests/concentrator/upper_channels/server_messages_test.cpp
  # InsertCase: another table of cases in qb1_formula_table_test.cpp.
  tests/legacy/formula/qb1_register_image_test.cpp
  # Case: another table of cases in ipv4_text_test.cpp.
  tests/platform/number_text_test.cpp
  # App() takes a running application first here, not in
  # progress_view_test.cpp.
  tests/setup/device_link/firmware_window_test.cpp
  # DecimalCase: another table of cases in device_xml_reader_test.cpp.
  tests/setup/formats/device_xml_writer_test.cpp
  # F is TGWDeviceFields here, TGWPortFields in port_table_test.cpp.
  tests/setup/front_end/device_table_test.cpp
  # HostileCase: another table of cases in network_test.cpp.
  tests/setup/linux_config/firewall_test.cpp
  tests/setup/linux_config/ipsec_test.cpp
  # KindCase: another table of cases in port_test.cpp.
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
