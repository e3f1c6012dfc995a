# Fails when a lower module reaches up: platform, net, nntp and the
# newsreader's logic include no Qt Widgets or Qt Gui header, and every module
# includes from src/ only what lies below it (ide -> newsreader -> textview,
# nntp -> net -> platform; the newsreader's windows sit in newsreader/ui).
#   cmake -DZK_SOURCE_DIR=<src> -DZK_QT_GUI_DIRS=<dir;dir> -P CheckLayering.cmake
# ZK_QT_GUI_DIRS: the include folders of QtWidgets and QtGui; a header found in
# one of them is a widget-family header.
cmake_minimum_required(VERSION 3.25)

if(NOT ZK_SOURCE_DIR)
  message(FATAL_ERROR "ZK_SOURCE_DIR is not set")
endif()

set(GuiHeaders "")
foreach(Dir IN LISTS ZK_QT_GUI_DIRS)
  file(GLOB Names RELATIVE ${Dir} ${Dir}/Q*)
  list(APPEND GuiHeaders ${Names})
  get_filename_component(Framework ${Dir} NAME)
  list(APPEND GuiHeaders ${Framework})
endforeach()
list(REMOVE_DUPLICATES GuiHeaders)
list(LENGTH GuiHeaders GuiCount)
if(ZK_QT_GUI_DIRS AND GuiCount LESS 10)
  message(FATAL_ERROR "no Qt Widgets/Gui headers found in ${ZK_QT_GUI_DIRS}")
endif()

# module | folder glob (relative to src) | modules it may include from | Qt Core only
set(Rules
  "platform|platform/*|platform|1"
  "net|net/*|net,platform|1"
  "nntp|nntp/*|nntp,net,platform|1"
  "newsreader|newsreader/*|newsreader,textview,nntp,net,platform|1"
  "newsreader/ui|newsreader/ui/*|newsreader/ui,newsreader,textview,nntp,net,platform|0"
  "textview|textview/*|textview,platform|0")

set(Faults "")
foreach(Rule IN LISTS Rules)
  string(REPLACE "|" ";" Parts "${Rule}")
  list(GET Parts 0 Module)
  list(GET Parts 1 Pattern)
  list(GET Parts 2 Allowed)
  list(GET Parts 3 CoreOnly)
  string(REPLACE "," ";" Allowed "${Allowed}")
  file(GLOB Sources ${ZK_SOURCE_DIR}/${Pattern}.h ${ZK_SOURCE_DIR}/${Pattern}.cpp)
  foreach(Source IN LISTS Sources)
    file(RELATIVE_PATH Name ${ZK_SOURCE_DIR} ${Source})
    file(STRINGS ${Source} Includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(Line IN LISTS Includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" Header "${Line}")
      if(CoreOnly)
        string(REGEX REPLACE "/.*" "" First "${Header}")
        if(Header IN_LIST GuiHeaders OR First IN_LIST GuiHeaders)
          list(APPEND Faults "${Name}: includes the widget-family header ${Header}")
        endif()
      endif()
      # Includes written from src/: the longest module prefix decides.
      if(Header MATCHES "^(newsreader/ui|ide|host|newsreader|textview|nntp|net|platform)/")
        set(From ${CMAKE_MATCH_1})
        if(NOT From IN_LIST Allowed)
          list(APPEND Faults "${Name}: includes ${Header} from ${From}, above ${Module}")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(Faults)
  list(JOIN Faults "\n  " Text)
  message(FATAL_ERROR "layering faults:\n  ${Text}")
endif()
message(STATUS "layering: no faults")
