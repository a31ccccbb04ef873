# The list cases of the programs that read their templates from two image
# lists paired line by line, on small_templates.py's templates: empty lines
# are skipped before the lists are compared, and CRLF line ends and blanks
# after a name are no part of it.
#
# template_list_tests(<prefix> <expected> COMMAND <program and options>)
# adds the test <prefix>_<case> for each case: the SETUP line <expected>
# writes expected.nrrd (before the lists are rewritten), the command runs
# with -O labels.nrrd, and labels.nrrd must equal expected.nrrd.
function(template_list_tests prefix expected)
  cmake_parse_arguments(ARG "" "" "COMMAND" ${ARGN})
  set(make_list "${QEL_PYTHON} ${PROJECT_SOURCE_DIR}/apps/qelProbabilisticSTAPLE/test/make_list.py")
  foreach(case
      "lists_with_empty_lines_match|'' im0.nrrd '' '' im1.nrrd im2.nrrd ''|seg0.nrrd seg1.nrrd seg2.nrrd"
      "lists_crlf|--crlf im0.nrrd im1.nrrd im2.nrrd|--crlf seg0.nrrd seg1.nrrd seg2.nrrd"
      "lists_trailing_blanks|'im0.nrrd ' im1.nrrd 'im2.nrrd  '|seg0.nrrd '   ' 'seg1.nrrd ' seg2.nrrd")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 images)
    list(GET case 2 segmentations)
    qel_add_program_test(NAME ${prefix}_${name}
      SETUP "${QEL_PYTHON} ${PROJECT_SOURCE_DIR}/apps/qelProbabilisticGMMSTAPLE/test/small_templates.py"
      SETUP "${expected}"
      SETUP "${make_list} imlist.txt ${images}"
      SETUP "${make_list} seglist.txt ${segmentations}"
      COMMAND ${ARG_COMMAND} -O labels.nrrd
      STDOUT "^Loading image 0 seg0.nrrd...\nLoading image 1 seg1.nrrd...\nLoading image 2 seg2.nrrd...\n"
      COMPARE labels.nrrd expected.nrrd 0)
  endforeach()
endfunction()
