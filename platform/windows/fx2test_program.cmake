# fx2test.exe: the program's dialog and application classes (app/) over the Win32 dialog layer,
# with the resource script compiled by windres. Included from app/CMakeLists.txt on Windows.
add_executable(fx2test WIN32 Fx2App.cpp Fx2Dlg.cpp RealBoards.cpp)
fx2_dialog_resources(fx2test fx2test.rc resource.h)
target_link_libraries(fx2test PRIVATE fx2_commands fx2_dialogs_main fx2_dialogs fx2_boards)
fx2_layer_headers(fx2test app)
fx2_warnings(fx2test)
