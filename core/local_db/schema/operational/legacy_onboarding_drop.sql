DROP TABLE IF EXISTS `webshell_onboarding_draft_staff`;
DROP TABLE IF EXISTS `webshell_onboarding_draft_terminals`;
DROP TABLE IF EXISTS `webshell_onboarding_draft_stores`;
DROP TABLE IF EXISTS `webshell_onboarding_draft_state`;
DROP TABLE IF EXISTS `webshell_onboarding_binding_state`;
