/*
 * Builds every command on one shared context, each taking the adapters and commands built before
 * it; the zip component's events reach the window and user once all are built.
 */
#include "CommandSet.h"

#include "commands/ProgramControl.h"

// Members are built in the header's declaration order, not this list's, and each one referred to
// here is declared earlier.
CommandSet::CommandSet(SharedState& state, WindowState& window, UserInterface& user,
                       const ProgramControl& program, const Clock& clock, const Probes& probes)
    : m_drives(program.applicationFolder()),
      m_zipEvents(window, user, m_zip),
      m_mail(state, window, user, program, m_drives, m_mailSystem),
      m_context{state, window,   user,  program, m_drives,
                m_zip, m_engine, clock, probes,  m_besideZip},
      m_offsite(m_context, m_rclone),
      m_offsiteCommand(m_context, m_offsite),
      m_sqlBackup(m_context, m_sqlClient, {}, &m_offsite),
      m_sqlRestore(m_context, m_sqlClient),
      m_backup(m_context, m_mail, &m_sqlBackup, &m_offsite),
      m_restore(m_context, &m_sqlRestore),
      m_verify(m_context, m_sqlClient),
      m_fetch(m_context, m_offsite, m_rclone, m_verify),
      m_drill(m_context, m_offsite, m_rclone, m_verify),
      m_forget(m_context, m_offsite) {
    m_zip.setListener(&m_zipEvents);
}
