# The end-to-end scenarios, one CTest test each: each waits through several ten-second periods,
# so they run side by side under ctest -j. Pairs of test name and GoogleTest filter; the Linux
# build runs them with its own program, the Windows build with its program under Wine.
set(MARVEX_E2E_SCENARIOS)
foreach(scenario
    SignsInThenNotifiesEachChangeOfTheCountOnce
    ReleasesABusySessionAndGoesOnToTheCount
    WrongPasswordSendsNoCountAndSignsInAgainAtTheNextTick
    TicksOutsideWorkingHoursMakeNoRequest
    WorkingHoursControlSwitchedOffChecksAtNight
    TerminationDuringARequestThatNeverEndsEndsTheProgram)
  list(APPEND MARVEX_E2E_SCENARIOS e2e_${scenario} EndToEnd.${scenario})
endforeach()
foreach(mode 500 refuse hang)
  list(APPEND MARVEX_E2E_SCENARIOS e2e_SiteDown_${mode} Modes/SiteDown.*/${mode})
endforeach()
