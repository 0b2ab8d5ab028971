#pragma once

class UserInterface;

// Both SQL Server commands run only on the computer that hosts the server, and say so alike.
void TellNotTheServer(UserInterface& user);
