# Gives the exit statuses of a page that help2man made from --help a section
# of their own, EXIT STATUS, where man-pages(7) puts it: help2man takes the
# "Exit status:" heading for a subsection of DESCRIPTION. The --help lists
# them last in its description, so everything from the heading to the next
# section is theirs. Run with -DPAGE=<the page>.
file(READ "${PAGE}" page)
set(heading ".SS \"Exit status:\"\n")
string(FIND "${page}" "${heading}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE}: --help gave no \"Exit status:\" heading")
endif()
string(REPLACE "${heading}" ".SH \"EXIT STATUS\"\n" page "${page}")
file(WRITE "${PAGE}" "${page}")
