# Sourced by the screenshot scripts: an X display of their own.
#
#   start_virtual_display WIDTHxHEIGHT   starts Xvfb on the display number it finds free,
#                                        exports DISPLAY and sets virtual_display_pid
start_virtual_display() {
  local display_fd number
  exec {display_fd}< <(Xvfb -displayfd 1 -screen 0 "${1}x24" -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r -u "$display_fd" _ virtual_display_pid
  read -r -u "$display_fd" number
  export DISPLAY=":$number"
}
